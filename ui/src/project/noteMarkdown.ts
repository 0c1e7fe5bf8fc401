// A note's text drawn as Markdown: CommonMark with tables and strikethrough, every raw HTML tag
// shown as text, links only to web and mail addresses (opened outside the app), and images shown
// as links, so that opening a note never loads anything from the network. Line breaks inside a
// paragraph are kept, as notes are log lines written before they were Markdown.
import markdownIt, { type MarkdownIt } from 'markdown-it'

const SAFE_LINK = /^(https?:\/\/|mailto:)/i

function createRenderer(): MarkdownIt {
  const md = markdownIt('default', { html: false, linkify: true, breaks: true, typographer: false })
  // A link the check refuses keeps its text and loses its target.
  md.validateLink = (url) => SAFE_LINK.test(url.trim())

  md.renderer.rules.link_open = (tokens, idx, options, _env, self) => {
    const token = tokens[idx]!
    token.attrSet('target', '_blank')
    token.attrSet('rel', 'noopener noreferrer nofollow')
    return self.renderToken(tokens, idx, options)
  }
  md.renderer.rules.image = (tokens, idx, options, env, self) => {
    const token = tokens[idx]!
    const alt = md.utils.escapeHtml(self.renderInlineAsText(token.children ?? [], options, env))
    const src = String(token.attrGet('src') ?? '')
    const text = alt || md.utils.escapeHtml(src)
    if (!SAFE_LINK.test(src)) return text
    return `<a href="${md.utils.escapeHtml(src)}" target="_blank" rel="noopener noreferrer nofollow">${text}</a>`
  }
  return md
}

let renderer: MarkdownIt | null = null

/** The note's HTML. Every text of the note reaches it escaped; the only tags are those that
 *  Markdown itself makes. */
export function renderNote(body: string): string {
  renderer ??= createRenderer()
  return renderer.render(body)
}
