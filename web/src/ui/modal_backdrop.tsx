import { useRef, type ReactNode } from 'react';
import { useDialogLayer } from './dialog_layers';
import { useLeavingClone } from './leaving_clone';

/**
 * The tinted layer most dialogs sit on. A press that starts and ends on the
 * backdrop itself closes; one that starts in the content (a text selection
 * dragged out) does not.
 */
export function ModalBackdrop(props: { className?: string; onClose: () => void; children: ReactNode }) {
  const ref = useLeavingClone<HTMLDivElement>();
  const pressedOnBackdrop = useRef(false);
  useDialogLayer(true, props.onClose, ref);
  return (
    <div
      ref={ref}
      role="dialog"
      aria-modal="true"
      className={props.className ?? 'modal-backdrop'}
      onPointerDown={(e) => {
        pressedOnBackdrop.current = e.target === e.currentTarget;
      }}
      onPointerUp={(e) => {
        if (pressedOnBackdrop.current && e.target === e.currentTarget) props.onClose();
        pressedOnBackdrop.current = false;
      }}
    >
      {props.children}
    </div>
  );
}
