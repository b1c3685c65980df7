import { invokeCommand } from '../ipc/invoke';

const isDragRegion = (el: HTMLElement | null) => {
  const value = el?.closest<HTMLElement>('[data-drag-region]')?.dataset.dragRegion;
  return value === '' || value === 'true' || value === 'deep';
};

/**
 * A press on the drag region starts moving the window. Menus and popovers
 * that close on a click elsewhere see one first, since the window drag
 * swallows the real press.
 */
export function installDragRegion(): () => void {
  const onDown = (e: MouseEvent) => {
    if (!e.isTrusted || e.button !== 0 || !isDragRegion(e.target as HTMLElement)) return;
    const at = { bubbles: true, clientX: e.clientX, clientY: e.clientY };
    document.body.dispatchEvent(new MouseEvent('mousedown', at));
    document.body.dispatchEvent(new MouseEvent('click', at));
    if (e.detail === 2) invokeCommand('plugin:window|toggle_maximize').catch(() => {});
    else invokeCommand('plugin:window|start_dragging').catch(() => {});
  };
  window.addEventListener('mousedown', onDown, true);
  return () => window.removeEventListener('mousedown', onDown, true);
}
