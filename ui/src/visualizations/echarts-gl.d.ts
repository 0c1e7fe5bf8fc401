// The 3-D extension ships no type declarations; these are the two installers used here.
declare module 'echarts-gl/charts' {
  import type { EChartsExtensionInstaller } from 'echarts/types/dist/shared'
  export const Scatter3DChart: EChartsExtensionInstaller
}
declare module 'echarts-gl/components' {
  import type { EChartsExtensionInstaller } from 'echarts/types/dist/shared'
  export const Grid3DComponent: EChartsExtensionInstaller
}
