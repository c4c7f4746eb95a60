// User-timing marks on the way from a key press to painted rows, read through the
// standard Performance API (performance.getEntriesByType('measure'), or a
// PerformanceObserver that sees every pass). Only the latest entry of each name stays
// in the timeline, so a long session does not grow it.
//
//   qv-key-to-rows     last key → any rendering of rows painted
//   qv-route-to-files  debounce fired, pass routed → its file rows painted
//   qv-key-to-files    last key of that pass → its file rows painted
//   qv-files-call      SearchFiles asked → answer parsed (bridge, search, JSON)
//   qv-files-render    answer parsed → file rows painted (rows, DOM, style, layout)

function mark(name, detail) {
  performance.clearMarks(name);
  return performance.mark(name, detail === undefined ? undefined : { detail });
}

function measure(name, start, end, detail) {
  performance.clearMeasures(name);
  performance.measure(name, { start, end, detail });
}

// Runs fn once the frame holding the DOM changes made so far has been rendered: a
// rAF callback runs before that frame's style, layout and paint; a task queued from
// it runs after them.
function afterPaint(fn) {
  requestAnimationFrame(() => setTimeout(fn, 0));
}

export function markKey() {
  performance.clearMeasures('qv-key-to-rows');
  return mark('qv-input').startTime;
}

// keyAt: time of the last key when the debounce routed the text, else null.
export function markRoute(pass, keyAt) {
  return { pass, keyAt, routeAt: mark('qv-route', { pass, keyAt }).startTime, callAt: 0, answerAt: 0 };
}

export function markFilesCall(t) {
  t.callAt = performance.now();
}

export function markFilesAnswer(t) {
  t.answerAt = performance.now();
}

export function markRowsPainted() {
  const key = performance.getEntriesByName('qv-input', 'mark').at(-1);
  if (!key) return;
  afterPaint(() => {
    const painted = mark('qv-rows-painted').startTime;
    measure('qv-key-to-rows', key.startTime, painted);
  });
}

export function markFilesPainted(t, rowCount) {
  afterPaint(() => {
    const painted = mark('qv-files-painted', { pass: t.pass }).startTime;
    const detail = { pass: t.pass, rows: rowCount };
    measure('qv-route-to-files', t.routeAt, painted, detail);
    if (t.keyAt !== null) measure('qv-key-to-files', t.keyAt, painted, detail);
    measure('qv-files-call', t.callAt, t.answerAt, detail);
    measure('qv-files-render', t.answerAt, painted, detail);
  });
}
