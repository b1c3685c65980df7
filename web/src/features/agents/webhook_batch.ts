// Webhook texts raised anywhere in the page go out together: the first one
// starts a 15 s wait, and everything raised until then is sent as one
// message, one line each, to the last URL given.

export const WEBHOOK_BATCH_MS = 15_000;

export interface WebhookSend {
  (request: { url: string; text: string; format: string }): Promise<unknown>;
}

export class WebhookBatch {
  private url = '';
  private texts: string[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly send: WebhookSend,
    /** Read when the batch goes out ("json" when unset). */
    private readonly format: () => string | undefined,
  ) {}

  queue(url: string, text: string): void {
    this.url = url;
    this.texts.push(text);
    if (!this.timer) this.timer = setTimeout(() => this.flush(), WEBHOOK_BATCH_MS);
  }

  private flush(): void {
    const text = this.texts.join('\n');
    this.texts = [];
    this.timer = null;
    // A failed delivery is dropped: the receiver may be down, and the next
    // reminder comes on its own schedule.
    this.send({ url: this.url, text, format: this.format() ?? 'json' }).catch(() => {});
  }
}
