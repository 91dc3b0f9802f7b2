// How big the picture is shown: fitted to the stage (the default), or at a
// chosen zoom (1:1 is one canvas pixel per CSS pixel) with the stage
// scrolling. Two fingers on a touch screen zoom and pan. The canvas keeps
// its native width and height; only its CSS size changes, so input maps
// through its bounding rectangle at every zoom.

export const MAX_ZOOM = 4;
const BUTTON_STEP = 1.25;

// CSS pixels per canvas pixel that show the whole picture in the stage.
export function fitScale(stageWidth, stageHeight, width, height) {
  if (!(width > 0 && height > 0 && stageWidth > 0 && stageHeight > 0)) return 1;
  return Math.min(stageWidth / width, stageHeight / height);
}

// A zoom asked for (by buttons or fingers) → the zoom shown, or null for
// the fitted view. Smaller than fitted only adds a border, so it is allowed
// just for a picture smaller than the stage, and then only down to 1:1.
export function settleZoom(zoom, fit) {
  const lower = Math.min(fit, 1);
  const upper = Math.max(MAX_ZOOM, fit);
  const z = Math.min(Math.max(zoom, lower), upper);
  return Math.abs(z - fit) <= fit * 0.001 ? null : z;
}

// Two touch points → their midpoint and distance.
export function pinchOf(a, b) {
  return { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2, distance: Math.hypot(a.x - b.x, a.y - b.y) };
}

export class StageView {
  // stage: the scrolling box; frame: the box around canvas and pointer,
  // sized here; onGestureStart(): two fingers came down.
  constructor(stage, frame, canvas, { onChange = () => {}, onGestureStart = () => {} } = {}) {
    this.stage = stage;
    this.frame = frame;
    this.canvas = canvas;
    this.onChange = onChange;
    this.onGestureStart = onGestureStart;
    this.zoom = null; // null: fitted
    this.touches = new Map();
    this.pinch = null;
    new ResizeObserver(() => this.layout()).observe(stage);
    // The picture's size changes when the host shows another monitor.
    new MutationObserver(() => this.layout()).observe(canvas, { attributes: true, attributeFilter: ['width', 'height'] });
    stage.addEventListener('pointerdown', (e) => this.touchDown(e));
    stage.addEventListener('pointermove', (e) => this.touchMove(e));
    for (const type of ['pointerup', 'pointercancel']) stage.addEventListener(type, (e) => this.touchUp(e));
    this.layout();
  }

  get fitted() {
    return this.zoom === null;
  }

  get inGesture() {
    return this.pinch !== null;
  }

  currentScale() {
    if (this.zoom !== null) return this.zoom;
    return fitScale(this.stage.clientWidth, this.stage.clientHeight, this.canvas.width, this.canvas.height);
  }

  fit() {
    this.zoomTo(null);
  }

  oneToOne() {
    this.zoomTo(1);
  }

  zoomIn() {
    this.zoomTo(this.currentScale() * BUTTON_STEP);
  }

  zoomOut() {
    this.zoomTo(this.currentScale() / BUTTON_STEP);
  }

  // Zooms keeping the picture point under (clientX, clientY) in place;
  // by default the middle of the stage.
  zoomTo(zoom, around) {
    const box = this.stage.getBoundingClientRect();
    const at = around ?? { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    const before = this.canvas.getBoundingClientRect();
    const oldScale = this.currentScale();
    const picture = { x: (at.x - before.left) / oldScale, y: (at.y - before.top) / oldScale };
    this.zoom = zoom === null ? null : settleZoom(zoom, this.fitNow());
    this.layout();
    this.keep(picture, at);
  }

  // Scrolls so that picture point p is at client point `at`.
  keep(p, at) {
    const scale = this.currentScale();
    const now = this.canvas.getBoundingClientRect();
    this.stage.scrollLeft += now.left + p.x * scale - at.x;
    this.stage.scrollTop += now.top + p.y * scale - at.y;
  }

  fitNow() {
    const saved = this.zoom;
    this.zoom = null;
    const fit = this.currentScale();
    this.zoom = saved;
    return fit;
  }

  layout() {
    const scale = this.currentScale();
    this.stage.dataset.zoom = this.fitted ? 'fit' : 'zoom';
    if (this.canvas.width > 0 && this.canvas.height > 0) {
      this.stage.style.setProperty('--picture-aspect', `${this.canvas.width} / ${this.canvas.height}`);
    }
    this.frame.style.width = `${this.canvas.width * scale}px`;
    this.frame.style.height = `${this.canvas.height * scale}px`;
    this.onChange(this);
  }

  touchDown(e) {
    if (e.pointerType !== 'touch') return;
    this.touches.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (this.touches.size === 2 && this.pinch === null) {
      const [a, b] = [...this.touches.values()];
      const start = pinchOf(a, b);
      const rect = this.canvas.getBoundingClientRect();
      const scale = this.currentScale();
      this.pinch = { start, scale, picture: { x: (start.x - rect.left) / scale, y: (start.y - rect.top) / scale } };
      this.onGestureStart();
    }
  }

  touchMove(e) {
    if (!this.touches.has(e.pointerId)) return;
    this.touches.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (this.pinch === null || this.touches.size < 2) return;
    e.preventDefault();
    const [a, b] = [...this.touches.values()];
    const now = pinchOf(a, b);
    const ratio = this.pinch.start.distance > 0 ? now.distance / this.pinch.start.distance : 1;
    this.zoom = settleZoom(this.pinch.scale * ratio, this.fitNow());
    this.layout();
    // The picture point first under the fingers follows their midpoint.
    this.keep(this.pinch.picture, now);
  }

  // The gesture lasts until the last finger lifts, so that the finger left
  // behind does not become a click.
  touchUp(e) {
    if (!this.touches.delete(e.pointerId)) return;
    if (this.touches.size === 0) this.pinch = null;
  }
}
