// The page's alert function and its webhook batch, wired to the main store.

import { translate } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { WebhookBatch } from '../agents/webhook_batch';
import { AlertCenter, type Alert } from './alert_center';
import { flashForAttention, showDesktopNotification } from './desktop';
import { inQuietHours } from './quiet_hours';
import { playNotifySound } from './sound';

const settings = () => useStore.getState().settings ?? {};

/** Sound, flash and desktop notification, in that order; none is waited for. */
function showAlert(alert: Alert): void {
  const s = settings();
  const sound = typeof s.notifySound === 'string' ? s.notifySound : '';
  if (sound) playNotifySound(sound, typeof s.notifySoundVolume === 'number' ? s.notifySoundVolume : 60);
  void flashForAttention(s.notifyFlash);
  void showDesktopNotification(alert.title, alert.body);
}

let center: AlertCenter | null = null;

/** Raises an alert; returns at once and never fails. */
export function notifyUser(title: string, body: string, key: string): void {
  center ??= new AlertCenter({
    now: () => Date.now(),
    quiet: () => {
      const s = settings();
      return inQuietHours(s.quietHours, s.quietStart ?? '22:00', s.quietEnd ?? '08:00', new Date());
    },
    digestTitle: (n) => translate(useStore.getState().locale, 'notify.digest', { n }),
    show: showAlert,
  });
  center.notify(title, body, key);
}

let batch: WebhookBatch | null = null;

/** Adds one line to the next webhook message (one batch for the page). */
export function queueWebhook(url: string, text: string): void {
  batch ??= new WebhookBatch(
    (r) => backendApi.sendWebhook(r.url, r.text, r.format),
    () => {
      const format = settings().webhookFormat;
      return typeof format === 'string' && format ? format : undefined;
    },
  );
  batch.queue(url, text);
}
