// The alert sounds: one at a time, short, at the user's volume.

import bell from './sounds/bell.wav';
import blip from './sounds/blip.wav';
import ding from './sounds/ding.wav';
import pop from './sounds/pop.wav';

export const NOTIFY_SOUNDS: Readonly<Record<string, string>> = { ding, blip, pop, bell };

/** Longest a sound keeps the player busy, should it never report its end. */
export const SOUND_BUSY_MS = 3_000;

let busy = false;

/** Plays one of `NOTIFY_SOUNDS` at `volume` percent; does nothing while another plays. */
export function playNotifySound(name: string, volume: number): void {
  const src = NOTIFY_SOUNDS[name];
  if (!src || busy) return;
  busy = true;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const free = () => {
    busy = false;
    if (timer) clearTimeout(timer);
    timer = null;
  };
  timer = setTimeout(free, SOUND_BUSY_MS);
  try {
    const audio = new Audio(src);
    audio.volume = Math.max(0, Math.min(1, volume / 100));
    audio.addEventListener('ended', free, { once: true });
    audio.addEventListener('error', free, { once: true });
    void Promise.resolve(audio.play()).catch(free);
  } catch {
    free();
  }
}
