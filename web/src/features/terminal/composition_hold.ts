// Output that arrives while an input method composes is held back, so the
// composition's preview is not torn by the screen moving under it. The
// composition's end lets it go, and so does a quiet spell of the composition
// (an input method that never reports its end must not stall the pane).

const HELD_RELEASE_BYTES = 262144;
const COMPOSITION_HOLD_MS = 500;

export class CompositionHold {
  private composing = false;
  private held: Uint8Array[] = [];
  private heldBytes = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  /** `write` gets what was held, in order, when it is let go. */
  constructor(private readonly write: (chunks: Uint8Array[]) => void) {}

  /** Keeps the chunk while a composition runs; false when it is to be written now. */
  hold(chunk: Uint8Array): boolean {
    if (!this.composing) return false;
    this.held.push(chunk);
    this.heldBytes += chunk.length;
    // Written at once, but the composition still holds what comes next:
    // its end or its timer, which keeps running, lets go for good.
    if (this.heldBytes > HELD_RELEASE_BYTES) this.writeHeld();
    return true;
  }

  /** A composition starts or changes. */
  composed(): void {
    this.composing = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.composing = false;
      this.release();
    }, COMPOSITION_HOLD_MS);
  }

  /** The composition ended. */
  ended(): void {
    this.composing = false;
    this.release();
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
  }

  private release(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.writeHeld();
  }

  private writeHeld(): void {
    const chunks = this.held;
    this.held = [];
    this.heldBytes = 0;
    this.write(chunks);
  }
}
