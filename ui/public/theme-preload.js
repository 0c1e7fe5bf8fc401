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
})()
