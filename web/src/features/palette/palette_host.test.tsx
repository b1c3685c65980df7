import { render, waitFor } from '@testing-library/react';
import { expect, test, vi } from 'vitest';
import { useStore } from '../../app/main_store';
import { translate } from '../../i18n/translate';
import { usePaletteBackend } from '../../testing/palette_backend';
import { PaletteHost } from './palette_host';

// The palette's chunk cannot be loaded (an install missing a file).
vi.mock('./command_palette', () => {
  throw new Error('chunk missing');
});

usePaletteBackend(() => ({}));

test('a palette whose code cannot be loaded is reported as crashed, and the window goes on', async () => {
  const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  const toast = vi.spyOn(useStore.getState(), 'showToast');
  render(<PaletteHost />);
  useStore.setState({ paletteOpen: true });
  await waitFor(() => expect(toast).toHaveBeenCalled(), { timeout: 60_000 });
  const locale = useStore.getState().locale;
  expect(toast.mock.calls[0][0]).toBe(
    translate(locale, 'common.panelCrashed', { name: translate(locale, 'sc.palette') }),
  );
  expect(document.querySelector('.palette')).toBeNull();
  errors.mockRestore();
});
