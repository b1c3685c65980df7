// The orders the tab bar publishes each time it draws: the visual order
// (helpers right after their lead) for next and previous tab, and the tabs
// that the number keys reach. Both are empty until the bar has drawn.

let visual: string[] = [];
let numbered: string[] = [];

export function publishTabOrder(visualOrder: string[], numberedOrder: string[]): void {
  visual = visualOrder;
  numbered = numberedOrder;
}

export const publishedVisualOrder = (): readonly string[] => visual;
export const publishedNumberedOrder = (): readonly string[] => numbered;
