import { useTranslate } from '../../ui/use_translate';
import {
  Heading,
  Hint,
  NumberRow,
  RangeInput,
  Row,
  Select,
  SelectRow,
  SwitchRow,
  update,
  useShownSettings,
} from './controls';
import { awayHours, nonNegative } from './field_rules';
import { playNotifySound } from '../alerts/sound';
import { testWebhook } from '../alerts/webhook_check';

const blank = (value: unknown) => typeof value !== 'string' || value.trim() === '';

export function NotificationsSection() {
  const t = useTranslate();
  const s = useShownSettings();
  const notifyOff = !s.notifyEnabled;
  const sound = typeof s.notifySound === 'string' ? s.notifySound : '';
  const volume = typeof s.notifySoundVolume === 'number' ? s.notifySoundVolume : 60;
  const url = typeof s.webhookUrl === 'string' ? s.webhookUrl : '';
  const format = typeof s.webhookFormat === 'string' ? s.webhookFormat : 'json';
  const noUrl = blank(url);
  const soundIdle = notifyOff || sound === '';
  return (
    <>
      <SwitchRow k="notifyEnabled" mode="stored" label="settings.notifyEnabled" disabled={!s.agentDetect} />
      <SwitchRow k="notifyAgentsOnly" mode="stored" label="settings.notifyAgentsOnly" disabled={notifyOff} />
      <SwitchRow k="attnRing" mode="unlessFalse" label="settings.attnRing" hint="settings.attnRingHint" />
      <SwitchRow k="briefing" mode="unlessFalse" label="settings.briefing" />
      {s.briefing !== false && (
        <NumberRow
          k="briefingAwayHours"
          label="settings.briefingHours"
          absent={8}
          min={1}
          max={72}
          toValue={awayHours}
          onLeave
        />
      )}
      <Hint text={t('settings.briefingHint')} />
      <SwitchRow k="quietHours" mode="true" label="settings.quietHours" disabled={notifyOff} />
      {s.quietHours === true && (
        <Row label={t('settings.quietWindow')}>
          <input
            type="time"
            className="set-time"
            data-key="quietStart"
            value={typeof s.quietStart === 'string' ? s.quietStart : '22:00'}
            onChange={(e) => update({ quietStart: e.target.value })}
          />
          <span className="set-dash">–</span>
          <input
            type="time"
            className="set-time"
            data-key="quietEnd"
            value={typeof s.quietEnd === 'string' ? s.quietEnd : '08:00'}
            onChange={(e) => update({ quietEnd: e.target.value })}
          />
        </Row>
      )}
      <SwitchRow k="notifyFlash" mode="unlessFalse" label="settings.notifyFlash" disabled={notifyOff} />
      <Row label={t('settings.notifySound')}>
        <Select
          dataKey="notifySound"
          value={sound}
          disabled={notifyOff}
          choices={[
            { value: '', label: 'settings.soundOff' },
            { value: 'ding', label: 'Ding', literal: true },
            { value: 'blip', label: 'Blip', literal: true },
            { value: 'pop', label: 'Pop', literal: true },
            { value: 'bell', label: 'Bell', literal: true },
          ]}
          onChange={(v) => update({ notifySound: v })}
        />
        <RangeInput
          dataKey="notifySoundVolume"
          title={t('settings.soundVolume')}
          value={volume}
          min={0}
          max={100}
          step={5}
          disabled={soundIdle}
          onChange={(v) => update({ notifySoundVolume: v })}
        />
        <span className="set-value">{`${volume}%`}</span>
        <button
          type="button"
          className="btn"
          disabled={soundIdle}
          onClick={() => playNotifySound(sound, volume)}
        >
          {t('settings.soundTest')}
        </button>
      </Row>
      <Heading text={t('settings.webhook')} />
      <Row label={t('settings.webhook')}>
        <input
          className="set-text wide"
          data-key="webhookUrl"
          value={url}
          placeholder="https://discord.com/api/webhooks/…"
          onChange={(e) => update({ webhookUrl: e.target.value })}
        />
        <button type="button" className="btn" disabled={noUrl} onClick={() => void testWebhook(url, format)}>
          {t('settings.webhookTest')}
        </button>
      </Row>
      <Hint text={t('settings.webhookHint')} />
      <SelectRow
        k="webhookFormat"
        label="settings.webhookFormat"
        hint="settings.webhookFormatHint"
        absent="json"
        disabled={noUrl}
        choices={[
          { value: 'json', label: 'settings.webhookFmtJson' },
          { value: 'text', label: 'settings.webhookFmtText' },
        ]}
      />
      <NumberRow
        k="webhookDelayMin"
        label="settings.webhookDelay"
        absent={0}
        min={0}
        max={120}
        disabled={noUrl}
        toValue={nonNegative}
      />
      <NumberRow
        k="webhookRepeatMin"
        label="settings.webhookRepeat"
        absent={0}
        min={0}
        max={120}
        disabled={noUrl}
        toValue={nonNegative}
      />
    </>
  );
}
