import { UI_FONT_FACES } from '../generated/ui_font_faces';

/**
 * How many of the interface font's subsets the first frame is sure to take:
 * the last ones, Latin and the most used Hangul. The rest load when the page
 * first shows text in their range.
 */
const FIRST_FRAME_FACES = 12;

/**
 * Declares the interface font, one face per subset, from the page's first
 * module, and has the first frame's subsets fetched and unpacked while the
 * page's code loads: declared in the style sheet, a face is fetched only once
 * the page is laid out with text in its range, so the first layout ran in
 * the system's fallback fonts (a costly search through every font on the
 * machine) and ran again when the faces came.
 */
export function declareInterfaceFont(): void {
  if (typeof FontFace === 'undefined' || !document.fonts) return;
  UI_FONT_FACES.forEach(([url, unicodeRange], i) => {
    const face = new FontFace('Corvella UI', `url(${url}) format('woff2-variations')`, {
      weight: '45 930',
      display: 'swap',
      unicodeRange,
    });
    document.fonts.add(face);
    if (i >= UI_FONT_FACES.length - FIRST_FRAME_FACES) face.load().catch(() => {});
  });
}
