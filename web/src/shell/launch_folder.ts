// The folder the program was started with, asked for as soon as the page's
// code runs: the answer tells the page whether its first frame shows a pane
// (and so needs the terminal's code) long before the start-up chain opens it.

import type { LaunchArgs } from '../api/records';
import { backendApi } from '../ipc/backend_api';

let early: Promise<LaunchArgs | null> | null = null;

/** Asks the backend for the start's folder now; `takeLaunchFolder` answers with this request. */
export function askLaunchFolder(): Promise<LaunchArgs | null> {
  early ??= backendApi.takeInitialCwd();
  return early;
}

/** The start's folder, once per page life (the backend hands it out once). */
export function takeLaunchFolder(): Promise<LaunchArgs | null> {
  const answer = early ?? backendApi.takeInitialCwd();
  early = null;
  return answer;
}
