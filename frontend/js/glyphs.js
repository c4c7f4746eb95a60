// Line glyphs drawn as inline SVG built node by node (no markup strings).
const NS = 'http://www.w3.org/2000/svg';

const DOC = 'M6 2.5h8l4 4v15H6z M14 2.5v4h4';
const PATHS = {
  search: ['M10.5 4a6.5 6.5 0 1 1 0 13a6.5 6.5 0 0 1 0-13z', 'M15.5 15.5L20 20'],
  bolt: ['M13 2L5 13.5h6L10 22l8-11.5h-6z'],
  tallowmere: ['M12 3a9 9 0 1 1 0 18a9 9 0 0 1 0-18z', 'M9.5 9.3a2.6 2.6 0 1 1 3.6 2.4c-.8.4-1.1.9-1.1 1.8v.6', 'M12 16.8v.4'],
  folder: ['M3 6.5h6l2 2h10v11H3z'],
  file: [DOC],
  executable: ['M3.5 4.5h17v15h-17z', 'M3.5 8h17', 'M7 12l3 2-3 2', 'M12 16h4'],
  'calc-square': ['M4 4h16v16H4z', 'M12 8v8', 'M8 12h8'],
  arrows: ['M4 8h14l-3-3', 'M20 16H6l3 3'],
  palette: ['M12 3a9 9 0 1 0 0 18c1.2 0 1.6-.8 1.2-1.7-.5-1.1.2-2.3 1.4-2.3H17a4 4 0 0 0 4-4c0-5.5-4-10-9-10z', 'M7.5 11.5h.01', 'M10 7.5h.01', 'M14.5 7.5h.01'],
  currency: ['M17 6.5A6.5 6.5 0 1 0 17 17.5', 'M4.5 10h9', 'M4.5 14h9'],
  'plus-circle': ['M12 3a9 9 0 1 1 0 18a9 9 0 0 1 0-18z', 'M12 8v8', 'M8 12h8'],
  terminal: ['M3.5 4.5h17v15h-17z', 'M7 9l3 3-3 3', 'M12 15h5'],
  gear: ['M12 8.5a3.5 3.5 0 1 1 0 7a3.5 3.5 0 0 1 0-7z', 'M12 2.5v3', 'M12 18.5v3', 'M2.5 12h3', 'M18.5 12h3', 'M5.3 5.3l2.1 2.1', 'M16.6 16.6l2.1 2.1', 'M5.3 18.7l2.1-2.1', 'M16.6 7.4l2.1-2.1'],
  monitor: ['M3 4.5h18v12H3z', 'M9 20.5h6', 'M12 16.5v4', 'M6 13l3-3 3 2 4-5 2 2'],
  shield: ['M12 2.5l8 3v6c0 5-3.5 8.5-8 10-4.5-1.5-8-5-8-10v-6z'],
  note: [DOC, 'M9 11h6', 'M9 14.5h6', 'M9 18h4'],
  chip: ['M7 7h10v10H7z', 'M10 3v4', 'M14 3v4', 'M10 17v4', 'M14 17v4', 'M3 10h4', 'M3 14h4', 'M17 10h4', 'M17 14h4'],
  keyboard: ['M2.5 6.5h19v11h-19z', 'M6 10h.01', 'M10 10h.01', 'M14 10h.01', 'M18 10h.01', 'M7 14h10'],
  camera: ['M3 7.5h4l2-2.5h6l2 2.5h4v12H3z', 'M12 10a3.5 3.5 0 1 1 0 7a3.5 3.5 0 0 1 0-7z'],
  network: ['M12 3v6', 'M5 15v-3h14v3', 'M9 9h6v0', 'M3 15h4v5H3z', 'M10 15h4v5h-4z', 'M17 15h4v5h-4z', 'M9.5 3h5v6h-5z'],
  power: ['M12 3v8', 'M7 6.3a7.5 7.5 0 1 0 10 0'],
  zoom: ['M10.5 4a6.5 6.5 0 1 1 0 13a6.5 6.5 0 0 1 0-13z', 'M15.5 15.5L20 20', 'M10.5 8v5', 'M8 10.5h5'],
  broom: ['M14 3l-4 9', 'M6 12h8l2 9H4z'],
  clock: ['M12 3a9 9 0 1 1 0 18a9 9 0 0 1 0-18z', 'M12 7v5l3 2'],
  brush: ['M18 3l3 3-9 9-3-3z', 'M9 12c-3 0-4 2-4 4s-1 3-2 4c4 0 8-1 8-5'],
  spark: ['M12 3v4', 'M12 17v4', 'M3 12h4', 'M17 12h4', 'M12 8l1.5 2.5L16 12l-2.5 1.5L12 16l-1.5-2.5L8 12l2.5-1.5z'],
  copy: ['M8 8h12v12H8z', 'M4 16V4h12'],
  pin: ['M9 3h6l-1 6 3 3H7l3-3z', 'M12 12v9'],
  more: ['M5 12h.01', 'M12 12h.01', 'M19 12h.01'],
  clipboard: ['M8 4h8v3H8z', 'M6 5.5H4.5v15h15v-15H18', 'M8 12h8', 'M8 16h5'],
  globe: ['M12 3a9 9 0 1 1 0 18a9 9 0 0 1 0-18z', 'M3 12h18', 'M12 3c3 3.5 3 14.5 0 18', 'M12 3c-3 3.5-3 14.5 0 18'],
};

// File categories draw a page with a short label; the label is plain SVG text.
const FILE_LABELS = {
  pdf: 'PDF', doc: 'DOC', excel: 'XLS', powerpoint: 'PPT', image: 'IMG', code: '</>',
  archive: 'ZIP', audio: '♪', video: '▶', web: 'WEB', data: 'DAT', markdown: 'MD',
};

// Glyph keys of the quick-action catalogues, mapped onto the drawings above.
const QUICK_GLYPHS = {
  'quick-cmd': 'terminal', 'quick-powershell': 'terminal', 'quick-terminal': 'terminal',
  'quick-wsl': 'terminal', 'quick-services': 'gear', 'quick-taskmgr': 'monitor',
  'quick-perfmon': 'monitor', 'quick-regedit': 'chip', 'quick-devmgmt': 'chip',
  'quick-dxdiag': 'chip', 'quick-eventvwr': 'note', 'quick-msconfig': 'gear',
  'quick-gpedit': 'gear', 'quick-settings': 'gear', 'quick-cleanmgr': 'broom',
  'quick-taskschd': 'clock', 'quick-ncpa': 'network', 'quick-firewall': 'shield',
  'quick-power': 'power', 'quick-notepad': 'note', 'quick-word': 'note',
  'quick-excel': 'note', 'quick-powerpoint': 'note', 'quick-onenote': 'note',
  'quick-outlook': 'note', 'quick-access': 'note', 'quick-publisher': 'note',
  'quick-calc': 'calc-square', 'quick-mspaint': 'brush', 'quick-snipping': 'camera',
  'quick-magnify': 'zoom', 'quick-osk': 'keyboard', 'quick-files': 'folder',
  'quick-disks': 'chip', 'quick-web': 'globe',
};

const INSTANT_GLYPHS = {
  calculation: 'calc-square', conversion: 'arrows', color: 'palette', currency: 'currency',
};

export function svgGlyph(name, className = 'glyph') {
  const svg = document.createElementNS(NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', className);
  svg.setAttribute('aria-hidden', 'true');
  const label = FILE_LABELS[name];
  const paths = label ? PATHS.file : (PATHS[name] || PATHS.file);
  for (const d of paths) {
    const path = document.createElementNS(NS, 'path');
    path.setAttribute('d', d);
    svg.appendChild(path);
  }
  if (label) {
    const text = document.createElementNS(NS, 'text');
    text.setAttribute('x', '12');
    text.setAttribute('y', '17');
    text.setAttribute('class', 'glyph-label');
    text.textContent = label;
    svg.appendChild(text);
  }
  return svg;
}

export function fileGlyphName(category) {
  const c = String(category || '').toLowerCase();
  if (FILE_LABELS[c] || c === 'folder' || c === 'executable' || c === 'file') return c;
  return 'file';
}

export function instantGlyphName(type) {
  return INSTANT_GLYPHS[type] || 'plus-circle';
}

export function quickGlyphName(key) {
  if (!key) return 'bolt';
  if (key === 'tallowmere') return 'tallowmere';
  return QUICK_GLYPHS[key] || (PATHS[key] ? key : 'bolt');
}
