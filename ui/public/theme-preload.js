// Runs before the application bundle so the first paint already has the right colours.
// A stored value is used as is (ThemeService corrects anything unexpected later); without
// one the system's colour-scheme preference decides. Kept as a separate file because the
// page's Content-Security-Policy forbids inline scripts.
;(function () {
  var theme = ''
  try {
    theme = window.localStorage.getItem('nembrel-theme') || ''
  } catch (e) {
    theme = ''
  }
  if (!theme) {
    var prefersDark = !!(window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches)
    theme = prefersDark ? 'dark' : 'light'
  }
  document.documentElement.setAttribute('data-theme', theme)
  // The desktop window draws some parts over the page itself (a select's open list, menus) and
  // takes the page's theme for them.
  try {
    var handlers = window.webkit && window.webkit.messageHandlers
    if (handlers && handlers.nembrelTheme) handlers.nembrelTheme.postMessage(theme === 'dark' ? 'dark' : 'light')
  } catch (e) {
    // Not in the desktop window.
  }
})()
