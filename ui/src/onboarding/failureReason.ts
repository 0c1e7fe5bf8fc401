// What the onboarding and the server wizard say when a sign-in or a server start fails. The
// back end's failure texts for these are written for users ("Credenziali non valide", the
// server's own refusal, the reason a server could not start), so they are shown as they are:
// a fixed "could not connect" in their place would send a user with a wrong password looking
// for a network problem. The fixed text remains for a failure that carries no words.
import { CommandFailure, failureText } from '../shell/commandFailure'

/** The failure's own text (a command's text or an interface Error's message), or `fallback`
 *  when it has none. */
export function failureReason(failure: unknown, fallback: string): string {
  const worded =
    failure instanceof CommandFailure || typeof failure === 'string' || failure instanceof Error
  const text = worded ? failureText(failure) : ''
  return text.trim() ? text : fallback
}
