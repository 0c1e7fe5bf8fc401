import { createApp } from 'vue'
import './kit/fonts'
import './kit/tokens.css'
import './kit/base.css'
import App from './App.vue'
import { createHostTransport, installBridge, useBridge } from './shell/bridge'
import { reportFailure } from './shell/failures'
import { createAppRouter } from './shell/router'
import { syncSharedSettings } from './shell/sharedSettings'
import { followLaunchAddress, keepEarlyNavigation } from './shell/startNavigation'
import { takeLaunchToken } from './shell/transport'

// The bridge goes on the window before anything else runs, so every view can rely on it.
installBridge(createHostTransport())

// The last net under every action: a failure that no store or view handled still reaches the
// user as a notice rather than only the developer console.
window.addEventListener('unhandledrejection', (event) => {
  event.preventDefault()
  reportFailure('unhandled failure', event.reason)
})

if (window.location.protocol !== 'nembrel:') {
  followLaunchAddress(window, () => takeLaunchToken(window), () => window.location.reload())
}

async function start(): Promise<void> {
  // The router must be created before the settings arrive (an address changed meanwhile is
  // kept), but its guards read the onboarding flag, so it starts only once they are in.
  const router = createAppRouter()
  void keepEarlyNavigation(window, router)
  await syncSharedSettings(useBridge().settings)
  const app = createApp(App)
  app.use(router)
  app.config.errorHandler = (error) => reportFailure('unhandled error', error)
  app.mount('#app')
}

start().catch((error: unknown) => console.error('nembrel: start-up failed', error))
