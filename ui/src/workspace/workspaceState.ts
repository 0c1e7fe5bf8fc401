// The onboarding flag. It goes from absent to "true" once and is never cleared, so the
// guards can read it synchronously at every navigation.
import { readonly, ref, type Ref } from 'vue'
import { shareSetting } from '../shell/sharedSettings'
import { pageStorage } from '../shell/storage'

export const ONBOARDED_KEY = 'nembrel-onboarded'

export interface WorkspaceState {
  onboarded: Readonly<Ref<boolean>>
  completeOnboarding(): void
}

export function createWorkspaceState(storage: Storage = pageStorage()): WorkspaceState {
  const onboarded = ref(storage.getItem(ONBOARDED_KEY) === 'true')
  return {
    onboarded: readonly(onboarded),
    completeOnboarding() {
      shareSetting(ONBOARDED_KEY, 'true', storage)
      onboarded.value = true
    },
  }
}

let shared: WorkspaceState | null = null

export function useWorkspaceState(): WorkspaceState {
  shared ??= createWorkspaceState()
  return shared
}
