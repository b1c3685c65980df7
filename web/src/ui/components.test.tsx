import { act, fireEvent, render, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { useStore } from '../app/main_store';
import { useDialogLayer } from './dialog_layers';
import { leaveClone } from './leaving_clone';
import { ModalBackdrop } from './modal_backdrop';
import { PanelBoundary } from './panel_boundary';
import { ToastHost } from './toast_host';

afterEach(() => {
  document.documentElement.style.removeProperty('--dur-fast');
  useStore.getState().hideToast();
});

const escapeOn = (target: EventTarget) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));

describe('modal backdrop', () => {
  test('a selection dragged out onto the backdrop keeps it open; a press on the backdrop closes', () => {
    const onClose = vi.fn();
    const view = render(
      <ModalBackdrop onClose={onClose}>
        <p>content</p>
      </ModalBackdrop>,
    );
    const backdrop = view.getByRole('dialog');
    fireEvent.pointerDown(view.getByText('content'));
    fireEvent.pointerUp(backdrop);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.pointerDown(backdrop);
    fireEvent.pointerUp(backdrop);
    expect(onClose).toHaveBeenCalledTimes(1);
    escapeOn(document.body);
    expect(onClose).toHaveBeenCalledTimes(2);
    view.unmount();
  });
});

describe('non-modal layers', () => {
  test('Escape typed in another panel leaves a non-modal layer open', () => {
    const panel = document.createElement('div');
    const elsewhere = document.createElement('input');
    document.body.append(panel, elsewhere);
    const close = vi.fn();
    const { unmount } = renderHook(() => useDialogLayer(true, close, { current: panel }, { nonModal: true }));
    escapeOn(elsewhere);
    expect(close).not.toHaveBeenCalled();
    escapeOn(panel);
    expect(close).toHaveBeenCalledTimes(1);
    unmount();
    panel.remove();
    elsewhere.remove();
  });
});

describe('exit fade', () => {
  const element = () => {
    const parent = document.createElement('div');
    const el = document.createElement('div');
    el.id = 'card';
    el.setAttribute('role', 'dialog');
    el.innerHTML = '<span data-session-id="s1">x</span>';
    parent.append(el);
    return el;
  };

  test('the copy is inert and carries nothing that could be found', () => {
    document.documentElement.style.setProperty('--dur-fast', '.12s');
    const copy = leaveClone(element(), 500);
    expect(copy?.classList.contains('kx-leaving')).toBe(true);
    expect(copy?.getAttribute('aria-hidden')).toBe('true');
    expect(copy?.id).toBe('');
    expect(copy?.getAttribute('role')).toBeNull();
    expect(copy?.querySelector('[data-session-id]')).toBeNull();
  });

  test.each([
    ['no fast duration', '', 500],
    ['a fast duration of 0', '0ms', 500],
    ['an element that lived under 50 ms', '.12s', 10],
  ])('%s leaves no copy', (_name, duration, lived) => {
    if (duration) document.documentElement.style.setProperty('--dur-fast', duration);
    expect(leaveClone(element(), lived)).toBeNull();
  });
});

describe('toast host and panel boundary', () => {
  test('a click on a warning toast hides it', () => {
    const view = render(<ToastHost />);
    act(() => useStore.getState().showToast('careful', null, 'warn'));
    fireEvent.click(view.getByRole('status'));
    expect(useStore.getState().toastMsg).toBeNull();
    view.unmount();
  });

  test('a crashing region is replaced by nothing and reported in a toast', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const Crash = () => {
      throw new Error('boom');
    };
    const view = render(
      <PanelBoundary name="Settings">
        <Crash />
      </PanelBoundary>,
    );
    expect(view.container.innerHTML).toBe('');
    expect(useStore.getState().toastMsg).toContain('Settings');
    expect(error).toHaveBeenCalledWith('[Settings] crashed', expect.any(Error), expect.anything());
    error.mockRestore();
    view.unmount();
  });
});
