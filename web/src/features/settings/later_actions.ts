// Actions whose owners land later. Each asks the backend by its command
// name, so until the command is served the user sees its "not available
// yet" answer instead of a button that silently does nothing.

import { invokeCommand } from '../../ipc/invoke';

export const playNotifySound = (sound: string, volume: number) =>
  invokeCommand<void>('play_notify_sound', { sound, volume });

export const checkForUpdate = () => invokeCommand<void>('plugin:updater|check', {});
