import { invokeCommand } from '../../ipc/invoke';

/** Counts one usage event for the usage statistics; a failure counts nothing. */
export function countUsage(name: string): void {
  invokeCommand('telemetry_count', { name }).catch(() => {});
}
