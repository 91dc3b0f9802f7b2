// The host's pointer shape (from cursorShape) drawn over the picture with
// its hot spot on the pointer's position, at the shape's own size.
export class HostPointer {
  constructor(screen) {
    this.screen = screen;
    this.shape = null;
    this.canvas = document.createElement('canvas');
    this.canvas.className = 'host-cursor';
    this.canvas.hidden = true;
    Object.assign(this.canvas.style, { position: 'absolute', pointerEvents: 'none', margin: '0', imageRendering: 'pixelated' });
    screen.after(this.canvas);
  }

  // shape: { w, h, hotX, hotY, rgba } or null (the page's default pointer).
  setShape(shape) {
    this.shape = shape;
    if (shape === null) {
      this.canvas.hidden = true;
      return;
    }
    this.canvas.width = shape.w;
    this.canvas.height = shape.h;
    const image = new ImageData(new Uint8ClampedArray(shape.rgba.buffer, shape.rgba.byteOffset, shape.w * shape.h * 4), shape.w, shape.h);
    this.canvas.getContext('2d').putImageData(image, 0, 0);
  }

  // Shows the shape at picture position (x, y); false when there is no
  // shape, so that the default pointer is drawn instead.
  place(x, y) {
    if (this.shape === null) return false;
    const { w, h, hotX, hotY } = this.shape;
    const sw = this.screen.width;
    const sh = this.screen.height;
    this.canvas.hidden = x === 0xffff || y === 0xffff;
    // The shape at its own size whatever the zoom, as a local pointer is:
    // scaled with a fitted picture it would shrink to a few pixels.
    Object.assign(this.canvas.style, {
      left: `calc(${(x / sw) * 100}% - ${hotX}px)`,
      top: `calc(${(y / sh) * 100}% - ${hotY}px)`,
      width: `${w}px`,
      height: `${h}px`,
    });
    return true;
  }

  hide() {
    this.canvas.hidden = true;
  }
}
