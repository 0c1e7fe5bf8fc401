import { createApp } from 'vue'
import './kit/fonts'
import './kit/tokens.css'
import './kit/base.css'
import App from './App.vue'
import { createHostTransport, installBridge } from './shell/bridge'
import { createAppRouter } from './shell/router'

// The bridge goes on the window before anything else runs, so every view can rely on it.
installBridge(createHostTransport())

try {
  const app = createApp(App)
  app.use(createAppRouter())
  app.config.errorHandler = (error) => console.error('nembrel:', error)
  app.mount('#app')
} catch (error) {
  console.error('nembrel: start-up failed', error)
}
