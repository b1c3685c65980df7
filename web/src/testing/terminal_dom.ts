// What an opened terminal needs of the page that jsdom lacks: media queries,
// which it watches for the pixel ratio, and a canvas context (without one it
// measures its characters another way).

export function stubTerminalDom(): void {
  HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;
  window.matchMedia ??= ((query: string) => ({
    matches: false,
    media: query,
    addListener: () => {},
    removeListener: () => {},
    addEventListener: () => {},
    removeEventListener: () => {},
  })) as unknown as typeof window.matchMedia;
}
