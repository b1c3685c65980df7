import { useStore } from '../../store/main_access';
import type { ToastVariant } from '../../store/types';

export const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

export function toast(text: string, duration: number, variant: ToastVariant = 'plain'): void {
  useStore.getState().showToast(text, duration, variant);
}
