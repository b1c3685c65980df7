// Pane output arrives in chunks cut wherever the pty read or the event
// batching happened to stop, often inside a multi-byte UTF-8 character. The
// terminal's own decoder is meant to carry such a tail over to the next
// write, but it has dropped characters cut after a continuation byte; so the
// road to it carries the tail itself and every chunk the terminal sees ends
// on a character boundary.

/** Where the chunk's unfinished last character starts; its length when it ends whole. */
export function incompleteTailStart(bytes: Uint8Array): number {
  const end = bytes.length;
  // A character is at most 4 bytes: its lead is among the last 3 if it is unfinished.
  for (let i = end - 1; i >= Math.max(0, end - 3); i--) {
    const b = bytes[i];
    if ((b & 0xc0) === 0x80) continue;
    const need = (b & 0xe0) === 0xc0 ? 2 : (b & 0xf0) === 0xe0 ? 3 : (b & 0xf8) === 0xf0 ? 4 : 1;
    return end - i < need ? i : end;
  }
  return end;
}

/** Carries the unfinished character at a chunk's end over to the next chunk. */
export class Utf8Carry {
  private tail: Uint8Array | null = null;

  /** The chunk with the held tail before it, cut after its last whole character; empty when nothing is whole yet. */
  take(chunk: Uint8Array): Uint8Array {
    let bytes = chunk;
    if (this.tail) {
      bytes = new Uint8Array(this.tail.length + chunk.length);
      bytes.set(this.tail);
      bytes.set(chunk, this.tail.length);
      this.tail = null;
    }
    const cut = incompleteTailStart(bytes);
    if (cut === bytes.length) return bytes;
    this.tail = bytes.slice(cut);
    return bytes.subarray(0, cut);
  }

  /** What is held, given up: the stream ended with it. */
  flush(): Uint8Array | null {
    const tail = this.tail;
    this.tail = null;
    return tail;
  }
}
