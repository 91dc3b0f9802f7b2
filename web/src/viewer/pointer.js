// The remote pointer drawn over the picture: a white arrow with a black
// outline, drawn whole inside its box so that it shows on white, black and
// busy pictures alike. Its tip is the box's top-left corner.
const SVG = 'http://www.w3.org/2000/svg';
const ARROW = 'M1.5 1.5 L1.5 17 L5.3 13.4 L8 19.3 L10.7 18.1 L8.1 12.4 L13.2 12.4 Z';

export const POINTER_SIZE = { width: 15, height: 21 };

// Puts the arrow into `box` (an empty element positioned at the pointer).
export function drawPointer(box) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('width', String(POINTER_SIZE.width));
  svg.setAttribute('height', String(POINTER_SIZE.height));
  svg.setAttribute('viewBox', `0 0 ${POINTER_SIZE.width} ${POINTER_SIZE.height}`);
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(SVG, 'path');
  path.setAttribute('d', ARROW);
  path.setAttribute('fill', '#fff');
  path.setAttribute('stroke', '#000');
  path.setAttribute('stroke-width', '1.5');
  path.setAttribute('stroke-linejoin', 'round');
  svg.append(path);
  box.replaceChildren(svg);
}
