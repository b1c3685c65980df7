import { invokeCommand } from './invoke';

export function appVersion(): Promise<string> {
  return invokeCommand<string>('plugin:app|version');
}
