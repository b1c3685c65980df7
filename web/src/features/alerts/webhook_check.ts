// The settings panel's webhook test: one message straight to the receiver,
// without the batch, and a toast with the outcome.

import { translate } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';

export const WEBHOOK_TEST_TEXT = '[Corvella] webhook test ✓';

/** Sends the test message to the trimmed address; a blank address sends nothing. */
export async function testWebhook(url: string, format: string | undefined): Promise<void> {
  const target = url.trim();
  if (!target) return;
  const { showToast, locale } = useStore.getState();
  try {
    await backendApi.sendWebhook(target, WEBHOOK_TEST_TEXT, format || 'json');
    showToast(translate(locale, 'settings.webhookSent'), 4000, 'success');
  } catch (err) {
    showToast(err instanceof Error ? err.message : String(err), 6000);
  }
}
