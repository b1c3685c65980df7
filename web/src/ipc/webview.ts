import { invokeCommand } from './invoke';

/** Sets the zoom factor of this window's web view (1 = 100 %). */
export function setWebviewZoom(value: number): Promise<void> {
  return invokeCommand<void>('plugin:webview|set_webview_zoom', { value });
}
