// Canvases laid over the map's view, for drawings Leaflet has no layer for.

// Sizes `canvas` to the view of the map `target` and `padding` (a share of
// the view's size) on each side, at the screen's pixel density `ratio`,
// places it over the view, and gives its cleared 2D context in the view's own
// CSS pixels (0, 0 is the view's top left).
export function fitCanvas(L, canvas, target, padding, ratio) {
  const size = target.getSize();
  const margin = size.multiplyBy(padding).round();
  const whole = size.add(margin.multiplyBy(2));
  // A new size only when the map's changed: each one costs a new buffer.
  if (canvas.width !== Math.round(whole.x * ratio) || canvas.height !== Math.round(whole.y * ratio)) {
    canvas.width = Math.round(whole.x * ratio);
    canvas.height = Math.round(whole.y * ratio);
    canvas.style.width = whole.x + 'px';
    canvas.style.height = whole.y + 'px';
  }
  canvas.style.visibility = 'visible';
  L.DomUtil.setPosition(canvas, target.containerPointToLayerPoint(margin.multiplyBy(-1)));
  const context = canvas.getContext('2d');
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.clearRect(0, 0, whole.x, whole.y);
  context.translate(margin.x, margin.y);
  return context;
}

// A pane of `map` named `name` at `zIndex` that the pointer passes through:
// for drawings over the base layers that take no clicks.
export function overlayPane(map, name, zIndex) {
  const pane = map.createPane(name);
  pane.style.zIndex = String(zIndex);
  pane.style.pointerEvents = 'none';
  return pane;
}

// A Leaflet layer class (of the library `L`) with `methods`: a canvas over
// the whole view in the pane its options name, drawn again by the methods'
// own _draw after each move and resize. While zooming it is hidden, or,
// with the option `zoomAnimated`, scaled with the map as Leaflet's own
// canvases are (its _draw must then fit the canvas with the option
// `padding`). `_draw` gets the canvas as `this._canvas`.
export function viewCanvasLayer(L, methods) {
  return L.Layer.extend(Object.assign({
    onAdd(target) {
      this._canvas = L.DomUtil.create('canvas', this.options.className);
      this._canvas.style.position = 'absolute';
      this._animated = Boolean(this.options.zoomAnimated) && target._zoomAnimated;
      if (this._animated) L.DomUtil.addClass(this._canvas, 'leaflet-zoom-animated');
      target.getPane(this.options.pane).appendChild(this._canvas);
      target.on('moveend resize', this._redraw, this);
      target.on(this._zoomEvents(), this);
      this._redraw();
    },
    onRemove(target) {
      target.off('moveend resize', this._redraw, this);
      target.off(this._zoomEvents(), this);
      L.DomUtil.remove(this._canvas);
    },
    _zoomEvents() {
      return this._animated ? {zoomanim: this._scale} : {zoomstart: this._hide};
    },
    _redraw() {
      this._drawnAt = {centre: this._map.getCenter(), zoom: this._map.getZoom()};
      this._draw();
    },
    _hide() {
      this._canvas.style.visibility = 'hidden';
    },
    // Scales the drawing for the zoom animation towards `event` ({centre,
    // zoom}), about the point that stays put, until the next drawing.
    _scale(event) {
      const target = this._map;
      const scale = target.getZoomScale(event.zoom, this._drawnAt.zoom);
      const half = target.getSize().multiplyBy(0.5).add(target.getSize().multiplyBy(this.options.padding).round());
      const offset = half.multiplyBy(-scale).add(target.project(this._drawnAt.centre, event.zoom))
          .subtract(target._getNewPixelOrigin(event.center, event.zoom));
      L.DomUtil.setTransform(this._canvas, offset, scale);
    },
  }, methods));
}
