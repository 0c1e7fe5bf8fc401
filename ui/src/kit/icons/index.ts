export { default as KitIcon } from './KitIcon.vue'
export { ICON_NAMES, ICON_PATHS, type IconName } from './icons'
