import { useEffect, useState } from 'react';
import { useStore } from '../store/main_access';
import type { ToastAction, ToastVariant } from '../store/types';

interface ShownToast {
  text: string;
  variant: ToastVariant;
  action: ToastAction | null;
}

const LEAVE_MS = 200;
const ICONS: Partial<Record<ToastVariant, string>> = { success: '✓', info: '📋', warn: '⚠' };

/** Shows the main store's toast; the store owns its timing. */
export function ToastHost({ suppressed = false }: { suppressed?: boolean }) {
  const text = useStore((s) => s.toastMsg);
  const variant = useStore((s) => s.toastVariant);
  const action = useStore((s) => s.toastAction);
  const [shown, setShown] = useState<ShownToast | null>(null);
  const [leaving, setLeaving] = useState(false);

  useEffect(() => {
    if (text !== null) {
      setShown({ text, variant, action });
      setLeaving(false);
      return;
    }
    setLeaving(true);
    const timer = setTimeout(() => setShown(null), LEAVE_MS);
    return () => clearTimeout(timer);
  }, [text, variant, action]);

  if (suppressed || !shown) return null;
  const { holdToast, hideToast } = useStore.getState();
  const holds = shown.variant === 'warn' || shown.action !== null;
  const className = [
    'toast',
    `toast-${shown.variant}`,
    shown.action ? 'has-action' : '',
    leaving ? 'leaving' : '',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div
      className={className}
      role="status"
      onPointerEnter={holds ? () => holdToast(true) : undefined}
      onPointerLeave={holds ? () => holdToast(false) : undefined}
      onClick={() => {
        if (shown.variant === 'warn' && !window.getSelection()?.toString()) hideToast();
      }}
    >
      {ICONS[shown.variant] && <span className="toast-icon">{ICONS[shown.variant]}</span>}
      <span className={shown.text.includes('\n') ? 'toast-text multi' : 'toast-text'}>{shown.text}</span>
      {shown.action && (
        <button
          type="button"
          className="toast-action"
          onClick={(e) => {
            e.stopPropagation();
            hideToast();
            shown.action?.run();
          }}
        >
          {shown.action.label}
        </button>
      )}
    </div>
  );
}
