// Every text the server sends to a client lives here, so the wording stays consistent and no
// message is typed twice. The desktop application shows these strings to the user unchanged.
export const msg = {
  invalidCredentials: 'Credenziali non valide',
  wrongCurrentPassword: 'La password attuale non è corretta',
  tooManyAttempts: (seconds: number) =>
    `Troppi tentativi non riusciti: riprova tra ${seconds} secondi`,
  tooManyRegistrations: (seconds: number) =>
    `Troppe registrazioni da questo indirizzo: riprova tra ${seconds} secondi`,
  tooManyWrites: (seconds: number) => `Troppe modifiche in poco tempo: riprova tra ${seconds} secondi`,
  registrationClosed: 'La registrazione è disattivata su questo server',
  usernameTaken: 'Nome utente già in uso',
  authRequired: 'Autenticazione richiesta',
  invalidToken: 'Sessione non valida o scaduta: accedi di nuovo',
  readOnly: 'Il tuo ruolo permette solo la lettura',
  managersOnly: 'Solo un responsabile può gestire i membri',
  lineWriteDenied: 'Non puoi creare progetti in questa linea di ricerca',
  lineNotFound: 'Linea di ricerca non trovata',
  projectNotFound: 'Progetto non trovato',
  experimentNotFound: 'Esperimento non trovato',
  memberNotFound: 'Membro non trovato',
  alreadyMember: "L'utente è già membro",
  invitedUserUnknown:
    'Utente non trovato: con la registrazione disattivata si possono invitare solo utenti già registrati',
  passwordRequired: 'Password obbligatoria per un utente non ancora registrato',
  lastManager: 'Deve restare almeno un responsabile',
  lineManagerStays: 'Un responsabile della linea di ricerca resta responsabile in tutti i suoi progetti',
  inheritedMember: 'Il ruolo viene dalla linea di ricerca: rimuovi il membro dalla linea',
  routeNotFound: 'Risorsa non trovata',
  invalidJson: 'Il corpo della richiesta non è JSON valido',
  nulCharacter: 'Il testo non può contenere il carattere nullo (U+0000)',
  emptyBody: 'Il corpo della richiesta è vuoto',
  bodyTooLarge: 'Richiesta troppo grande',
  unsupportedMediaType: 'Tipo di contenuto non supportato: usa application/json',
  badRequest: 'Richiesta non valida',
  urlTooLong: 'Indirizzo troppo lungo',
  badUrl: 'Indirizzo non valido',
  internal: 'Errore interno del server',
  // Validation texts, built from the failing field's name.
  bodyNotObject: 'Il corpo della richiesta deve essere un oggetto JSON',
  fieldMissing: (field: string) => `Campo obbligatorio mancante: ${field}`,
  fieldType: (field: string, expected: string) => `Il campo ${field} deve essere ${expected}`,
  fieldTooShort: (field: string, min: number) =>
    min <= 1 ? `Il campo ${field} non può essere vuoto` : `Il campo ${field} deve avere almeno ${min} caratteri`,
  fieldTooLong: (field: string, max: number) => `Il campo ${field} può avere al massimo ${max} caratteri`,
  fieldEnum: (field: string, allowed: readonly unknown[]) =>
    `Valore non ammesso per il campo ${field}: valori possibili ${allowed.join(', ')}`,
  fieldFormat: (field: string) => `Formato non valido per il campo ${field}`,
  usernameFormat:
    'Nome utente non valido: usa da 1 a 64 lettere, cifre, punti, trattini, trattini bassi o @',
  socketBadProject: 'Progetto non trovato',
  socketTooManyRooms: 'Troppi progetti seguiti da questa connessione',
} as const;
