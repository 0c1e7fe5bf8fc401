// The charting component's Italian texts ship without a type declaration; they have the shape
// of its English ones.
declare module 'echarts/i18n/langIT-obj.js' {
  import type { registerLocale } from 'echarts/core'
  const locale: Parameters<typeof registerLocale>[1]
  export default locale
}
