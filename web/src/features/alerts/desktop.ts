// What an alert does on the desktop: a notification through the shell's
// notification operations, and a flash of the window (in the page when it
// has the focus, the window manager's urgency hint when it has not).

import { invokeCommand } from '../../ipc/invoke';

/** How long the in-page flash class stays on. */
export const FLASH_MS = 1_300;

let permission: Promise<boolean> | null = null;

/** Asked once per page: granted when a notification server answers. */
export function notificationsGranted(): Promise<boolean> {
  permission ??= (async () => {
    try {
      if ((await invokeCommand<boolean | null>('plugin:notification|is_permission_granted')) === true)
        return true;
      return (await invokeCommand<string>('plugin:notification|request_permission')) === 'granted';
    } catch {
      return false;
    }
  })();
  return permission;
}

/** Shows a desktop notification when the permission holds; every failure is dropped. */
export async function showDesktopNotification(title: string, body: string): Promise<void> {
  try {
    if (!(await notificationsGranted())) return;
    await invokeCommand('plugin:notification|notify', { options: { title, body } });
  } catch {
    // The alert has already sounded and flashed; a notification server
    // that fails has nothing more to say to the user.
  }
}

let flashTimer: ReturnType<typeof setTimeout> | null = null;

/** Draws the user's eye to the window; `enabled` is the `notifyFlash` setting. */
export async function flashForAttention(enabled: unknown): Promise<void> {
  if (enabled === false) return;
  if (document.hasFocus()) {
    const body = document.body;
    body.classList.remove('notify-flash');
    void body.offsetWidth; // restarts the animation
    body.classList.add('notify-flash');
    if (flashTimer) clearTimeout(flashTimer);
    flashTimer = setTimeout(() => {
      flashTimer = null;
      body.classList.remove('notify-flash');
    }, FLASH_MS);
    return;
  }
  try {
    await invokeCommand('plugin:window|request_user_attention', { value: 2 });
  } catch {
    // No window manager hint: the page's marks remain.
  }
}

/** Forgets the page's permission answer (tests only). */
export function resetNotificationPermission(): void {
  permission = null;
}
