import { useEffect, useState } from 'react';
import type { AssistantStatus } from '../../api/records';
import { refreshStatus, useAssistant } from '../assistant/assistant_store';
import { useTranslate } from '../../ui/use_translate';
import { toast } from './panel_toasts';
import { sendRemoteControlToOpenTabs, togglePhoneRemote } from '../phone/phone_remote';
import { Heading, Hint, Row, Select, SwitchRow, update, useShownSettings, NumberRow } from './controls';
import { nonNegative } from './field_rules';

export function AgentsSection() {
  const t = useTranslate();
  const s = useShownSettings();
  return (
    <>
      <SwitchRow k="agentDetect" mode="stored" label="settings.agentDetect" />
      <SwitchRow
        k="setupCheckAuto"
        mode="unlessFalse"
        label="settings.setupCheckAuto"
        hint="settings.setupCheckAutoHint"
      />
      <Heading text={`📱 ${t('phone.title')}`} />
      <SwitchRow
        k="phoneRemote"
        mode="true"
        label="phone.toggle"
        hint="phone.hint"
        onChange={(on) => {
          update({ phoneRemote: on });
          void togglePhoneRemote(on);
        }}
      />
      <Row label={t('phone.openTabs')}>
        <button
          type="button"
          className="btn"
          disabled={s.phoneRemote !== true}
          onClick={() => {
            const n = sendRemoteControlToOpenTabs();
            if (n > 0) toast(t('phone.openDone', { n }), 4000, 'success');
            else toast(t('phone.openNone'), 4000, 'info');
          }}
        >
          {t('phone.openTabs')}
        </button>
      </Row>
      <Hint text={t('phone.others')} />
      <Heading text={t('settings.groupCost')} />
      <SwitchRow k="remoteUsage" mode="stored" label="settings.remoteUsage" hint="settings.remoteUsageHint" />
      <NumberRow
        k="budgetUsd"
        label="settings.budget"
        hint="settings.budgetHint"
        absent={0}
        min={0}
        step={1}
        toValue={nonNegative}
      />
    </>
  );
}

export const ASSISTANT_MODELS = ['', 'sonnet', 'opus', 'haiku'] as const;

function statusText(status: AssistantStatus | null, t: (k: string, p?: Record<string, string>) => string) {
  if (!status) return t('assist.checking');
  if (status.installed && status.loggedIn) return t('assist.set.ready', { version: status.version });
  return t(status.installed ? 'assist.notLoggedIn' : 'assist.notInstalled');
}

export function AssistantSection() {
  const t = useTranslate();
  const s = useShownSettings();
  const status = useAssistant((a) => a.status);
  const [asking, setAsking] = useState(false);
  const ask = () => {
    setAsking(true);
    void refreshStatus().finally(() => setAsking(false));
  };
  useEffect(ask, []);
  const model = typeof s.assistantModel === 'string' ? s.assistantModel : '';
  const [custom, setCustom] = useState(() => !(ASSISTANT_MODELS as readonly string[]).includes(model));
  const confirm = typeof s.assistantConfirm === 'string' ? s.assistantConfirm : 'risky';
  const good = !!status && status.installed && status.loggedIn;
  return (
    <>
      <SwitchRow
        k="assistantEnabled"
        mode="unlessFalse"
        label="assist.set.enabled"
        hint="assist.set.enabledHint"
      />
      <Row label={t('assist.set.claude')}>
        <span className={good ? 'set-status good' : 'set-status bad'}>{statusText(status, t)}</span>
        <button type="button" className="btn" disabled={asking} onClick={ask}>
          {t('assist.recheck')}
        </button>
      </Row>
      {status && status.reason ? <Hint text={status.reason} warn /> : null}
      <Heading text={t('assist.set.confirm')} />
      <Row label={t('assist.set.confirm')}>
        <Select
          dataKey="assistantConfirm"
          value={confirm}
          choices={['risky', 'always', 'never'].map((v) => ({ value: v, label: `assist.set.confirm.${v}` }))}
          onChange={(v) => update({ assistantConfirm: v })}
        />
      </Row>
      <Hint text={t(`assist.set.confirmHint.${confirm}`)} warn={confirm === 'never'} />
      <Hint text={t('assist.set.confirmDelete')} />
      <Heading text={t('assist.set.model')} />
      <Row label={t('assist.set.model')}>
        <Select
          dataKey="assistantModel"
          value={custom ? 'custom' : model}
          choices={[
            { value: '', label: 'assist.set.modelDefault' },
            { value: 'sonnet', label: 'sonnet', literal: true },
            { value: 'opus', label: 'opus', literal: true },
            { value: 'haiku', label: 'haiku', literal: true },
            { value: 'custom', label: 'assist.set.modelCustom' },
          ]}
          onChange={(v) => {
            setCustom(v === 'custom');
            if (v !== 'custom') update({ assistantModel: v });
          }}
        />
        {custom && (
          <input
            className="set-text"
            data-key="assistantModelCustom"
            placeholder="claude-sonnet-5-5"
            defaultValue={model}
            onChange={(e) => update({ assistantModel: e.target.value.trim() })}
          />
        )}
      </Row>
      <Hint text={t('assist.set.modelHint')} />
    </>
  );
}
