// Routes and the onboarding guard. Every view is loaded on first navigation to it, so the
// first screen carries only what it draws.
import {
  createRouter,
  createWebHashHistory,
  type RouteLocationRaw,
  type RouteRecordRaw,
  type RouterHistory,
} from 'vue-router'
import { useWorkspaceState } from '../workspace/workspaceState'

type Flag = () => boolean

/** Onboarding is shown only until it has been completed once. */
export function onboardingGuard(onboarded: Flag) {
  return (): RouteLocationRaw | true => (onboarded() ? '/progetti' : true)
}

/** The workspace, and everything under it, needs onboarding first. */
export function workspaceGuard(onboarded: Flag) {
  return (): RouteLocationRaw | true => (onboarded() ? true : '/onboarding')
}

export function buildRoutes(onboarded: Flag): RouteRecordRaw[] {
  return [
    { path: '/', redirect: '/onboarding' },
    {
      path: '/onboarding',
      name: 'onboarding',
      component: () => import('../onboarding/OnboardingView.vue'),
      beforeEnter: onboardingGuard(onboarded),
    },
    {
      path: '/server-setup',
      name: 'server-setup',
      component: () => import('../onboarding/ServerWizard.vue'),
    },
    {
      path: '/progetti',
      component: () => import('../workspace/WorkspaceShell.vue'),
      beforeEnter: workspaceGuard(onboarded),
      children: [
        {
          path: '',
          name: 'no-project',
          component: () => import('../workspace/NoProjectSelected.vue'),
        },
        {
          path: 'remoto/:connectionId/:projectId',
          name: 'remote-project',
          component: () => import('../remote/RemoteProjectDetail.vue'),
          props: true,
        },
        {
          path: ':projectId',
          name: 'project',
          component: () => import('../project/ProjectDetail.vue'),
          props: true,
        },
      ],
    },
  ]
}

// Hash history: the page is served from an embedded resource scheme in the window and from a
// single file in browser mode, neither of which can answer deep paths with index.html.
export function createAppRouter(
  history: RouterHistory = createWebHashHistory(),
  onboarded: Flag = () => useWorkspaceState().onboarded.value,
) {
  return createRouter({ history, routes: buildRoutes(onboarded) })
}

