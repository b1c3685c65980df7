// The page's own tooltips: every element's `title` is shown in a styled
// bubble (with a key cap for a trailing key hint) instead of the web view's.
// While the layer handles an element its text lives in `data-kx-tip`, so the
// web view's own tooltip never shows.

const SHOW_DELAY_MS = 280;
const WARM_MS = 700;
const GAP = 7;
const EDGE = 6;
const MAX_LINES = 12;
const ARROW_INSET = 10;

const TIP_ATTR = 'data-kx-tip';
const TITLED = `[title],[${TIP_ATTR}]`;
const KEY_HINT = /^(.*?)\s*[(（]((?:Ctrl|Alt|Shift|Cmd|⌘|Win|F\d{1,2}|Enter|Esc)[^()（）]{0,24})[)）]\s*$/;

function isIconOnly(el: Element): boolean {
  return (el.textContent ?? '').replace(/[\s\p{P}\p{S}\p{N}]/gu, '') === '';
}

/** Splits a tooltip text into its main line (with an optional key) and notes. */
export function tooltipLines(text: string): { main: string; key: string | null; notes: string[] } {
  const raw = text.split('\n').map((line) => line.trimEnd());
  let lines = [raw[0], ...raw.slice(1).filter((line) => line !== '')];
  if (lines.length > MAX_LINES) lines = [...lines.slice(0, MAX_LINES - 1), '…'];
  const hint = KEY_HINT.exec(lines[0]);
  return hint
    ? { main: hint[1], key: hint[2], notes: lines.slice(1) }
    : { main: lines[0], key: null, notes: lines.slice(1) };
}

export function installTooltips(): () => void {
  let tip: HTMLDivElement | null = null;
  let target: HTMLElement | null = null;
  let showTimer: ReturnType<typeof setTimeout> | null = null;
  let visible = false;
  let lastHide = 0;
  let suppressed: HTMLElement | null = null;
  // Titles taken from an element's ancestors while it is handled, so that
  // the web view shows none of theirs either; keyed by that element.
  let borrowed: Array<{ owner: HTMLElement; el: HTMLElement; title: string }> = [];
  const addedLabels = new WeakSet<Element>();
  let targetWatch: MutationObserver | null = null;
  let suppressedWatch: MutationObserver | null = null;

  const tipElement = () => {
    if (!tip) {
      tip = document.createElement('div');
      tip.className = 'kx-tip';
      tip.setAttribute('role', 'tooltip');
      document.body.appendChild(tip);
    }
    return tip;
  };

  const adopt = (el: HTMLElement) => {
    const title = el.getAttribute('title');
    if (title === null) return;
    el.setAttribute(TIP_ATTR, title);
    el.removeAttribute('title');
    if (!el.hasAttribute('aria-label') && !el.hasAttribute('aria-labelledby') && isIconOnly(el)) {
      el.setAttribute('aria-label', title.split('\n')[0]);
      addedLabels.add(el);
    }
  };

  const giveBack = (el: HTMLElement) => {
    const text = el.getAttribute(TIP_ATTR);
    el.removeAttribute(TIP_ATTR);
    if (addedLabels.has(el)) {
      el.removeAttribute('aria-label');
      addedLabels.delete(el);
    }
    if (text !== null && !el.hasAttribute('title')) el.setAttribute('title', text);
  };

  const release = (owner: HTMLElement) => {
    giveBack(owner);
    for (const { el, title } of borrowed.filter((b) => b.owner === owner)) {
      if (!el.hasAttribute('title')) el.setAttribute('title', title);
    }
    borrowed = borrowed.filter((b) => b.owner !== owner);
  };

  const releaseSuppressed = () => {
    suppressedWatch?.disconnect();
    suppressedWatch = null;
    if (suppressed) release(suppressed);
    suppressed = null;
  };

  const hide = (giveTextBack: boolean, instant = false) => {
    if (showTimer) clearTimeout(showTimer);
    showTimer = null;
    targetWatch?.disconnect();
    targetWatch = null;
    if (visible) lastHide = Date.now();
    visible = false;
    if (tip) {
      tip.classList.toggle('no-fade', instant);
      tip.classList.remove('on');
    }
    if (giveTextBack && target) {
      release(target);
      target = null;
    }
  };

  const render = (el: HTMLElement, text: string) => {
    const box = tipElement();
    const { main, key, notes } = tooltipLines(text);
    box.replaceChildren();
    const mainLine = document.createElement('div');
    mainLine.className = 'kx-tip-main';
    mainLine.append(main);
    if (key) {
      const cap = document.createElement('kbd');
      cap.textContent = key;
      mainLine.append(cap);
    }
    box.append(mainLine);
    for (const note of notes) {
      const line = document.createElement('div');
      line.className = 'kx-tip-note';
      line.textContent = note;
      box.append(line);
    }
    place(el, box);
    box.classList.remove('no-fade');
    box.classList.add('on');
    visible = true;
  };

  const place = (el: HTMLElement, box: HTMLDivElement) => {
    const r = el.getBoundingClientRect();
    const { width: tw, height: th } = box.getBoundingClientRect();
    const W = window.innerWidth;
    const H = window.innerHeight;
    let side: 'down' | 'up' | 'right' = 'down';
    let left = r.left + r.width / 2 - tw / 2;
    let top = r.bottom + GAP;
    if (top + th > H - EDGE) {
      top = r.top - GAP - th;
      side = 'up';
    }
    const wantsRight = el.closest('[data-tip-side="right"]') !== null || r.height > 3 * r.width;
    if (wantsRight && r.right + GAP + tw < W - EDGE) {
      left = r.right + GAP;
      top = r.top + r.height / 2 - th / 2;
      side = 'right';
    }
    left = Math.round(Math.max(EDGE, Math.min(left, W - tw - EDGE)));
    top = Math.round(Math.max(EDGE, Math.min(top, H - th - EDGE)));
    box.style.left = `${left}px`;
    box.style.top = `${top}px`;
    box.dataset.side = side;
    const arrow = Math.max(ARROW_INSET, Math.min(r.left + r.width / 2 - left, tw - ARROW_INSET));
    box.style.setProperty('--kx-tip-ax', `${Math.round(arrow)}px`);
  };

  const show = () => {
    showTimer = null;
    const el = target;
    if (!el) return;
    if (!el.isConnected) {
      hide(true);
      return;
    }
    const text = (el.getAttribute(TIP_ATTR) ?? '').trim();
    if (!text) {
      hide(false);
      return;
    }
    if (el.closest('.ttab') && !el.closest('.ttab-close')) return;
    render(el, el.getAttribute(TIP_ATTR) ?? '');
  };

  const watchTarget = (el: HTMLElement) => {
    targetWatch = new MutationObserver(() => {
      if (target !== el || !el.hasAttribute('title')) return;
      adopt(el);
      if (visible) show();
    });
    targetWatch.observe(el, { attributes: true, attributeFilter: ['title'] });
  };

  const onOver = (event: PointerEvent) => {
    if (event.pointerType === 'touch') return;
    const node = event.target instanceof Element ? event.target : null;
    if (suppressed && !(node && suppressed.contains(node))) releaseSuppressed();
    const found = node?.closest<HTMLElement>(TITLED) ?? null;
    if (!found || found.closest('.xterm') || found.closest('[data-native-title]')) {
      if (target && !(node && target.contains(node))) hide(true);
      return;
    }
    if (found === target || found === suppressed) return;
    const warm = visible || Date.now() - lastHide < WARM_MS;
    hide(true);
    target = found;
    adopt(found);
    for (let up = found.parentElement; up; up = up.parentElement) {
      const title = up.getAttribute('title');
      if (title !== null) {
        borrowed.push({ owner: found, el: up, title });
        up.removeAttribute('title');
      }
    }
    watchTarget(found);
    if (warm) show();
    else showTimer = setTimeout(show, SHOW_DELAY_MS);
  };

  const onOut = (event: PointerEvent) => {
    const next = event.relatedTarget instanceof Element ? event.relatedTarget : null;
    if (suppressed && !(next && suppressed.contains(next))) releaseSuppressed();
    if (target && !(next && (target.contains(next) || next.closest(TITLED)))) hide(true);
  };

  const onInteract = () => {
    const el = target;
    hide(false, true);
    if (!el) return;
    target = null;
    if (suppressed === el) return;
    releaseSuppressed();
    suppressed = el;
    suppressedWatch = new MutationObserver(() => {
      if (suppressed === el && el.hasAttribute('title')) adopt(el);
    });
    suppressedWatch.observe(el, { attributes: true, attributeFilter: ['title'] });
  };

  const onBlur = () => {
    hide(true);
    releaseSuppressed();
  };

  document.addEventListener('pointerover', onOver, true);
  document.addEventListener('pointerout', onOut, true);
  document.addEventListener('pointerdown', onInteract, true);
  document.addEventListener('keydown', onInteract, true);
  document.addEventListener('wheel', onInteract, { capture: true, passive: true });
  document.addEventListener('scroll', onInteract, true);
  window.addEventListener('blur', onBlur);

  return () => {
    hide(true);
    releaseSuppressed();
    document.removeEventListener('pointerover', onOver, true);
    document.removeEventListener('pointerout', onOut, true);
    document.removeEventListener('pointerdown', onInteract, true);
    document.removeEventListener('keydown', onInteract, true);
    document.removeEventListener('wheel', onInteract, true);
    document.removeEventListener('scroll', onInteract, true);
    window.removeEventListener('blur', onBlur);
    tip?.remove();
    tip = null;
  };
}
