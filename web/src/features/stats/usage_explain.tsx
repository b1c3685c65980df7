// What usage statistics send and leave out, and the report itself on
// request; shown under the choice in the settings panel.

import { useEffect, useRef, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { fetchTelemetryPreview } from './count_feature';
import './stats.css';

export function UsageSendsList() {
  const t = useTranslate();
  return (
    <>
      <div>{t('telemetry.sends')}</div>
      <div className="nudge-muted">{t('telemetry.notSent')}</div>
    </>
  );
}

export function UsagePayload() {
  const t = useTranslate();
  const locale = useStore((s) => s.locale);
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(() => {
    if (!open) return;
    let current = true;
    void fetchTelemetryPreview(t('telemetry.placeholderId')).then((answer) => {
      // An answer for a block closed (or a language left) meanwhile is stale.
      if (current && mounted.current) setText(answer);
    });
    return () => {
      current = false;
    };
    // The placeholder follows the language; `t` changes with it.
  }, [open, locale]);
  return (
    <div className="usage-payload">
      <button
        type="button"
        className="usage-payload-toggle"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        {`${open ? '▾' : '▸'} ${t('telemetry.showPayload')}`}
      </button>
      {open && <pre className="usage-payload-json">{text || '…'}</pre>}
    </div>
  );
}
