// The panel's Escape layer shares the kit's stack, so an open dialog takes Escape before it.
export { useEscapeLayer } from '../kit/keyboard'
