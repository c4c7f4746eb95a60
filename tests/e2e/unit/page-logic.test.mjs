// Page logic that needs no browser: quick-action matching, file-row order, the
// text helpers and web destinations.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  catalogFor, matchQuickActions, defaultAvailability, applyAvailability, availabilitySpecs,
  quickActionRow, applicationEntries,
} from '../../../frontend/js/quick.js';
import {
  preferExecutables, normalizeInstantResults, thumbGeometry, countLabel, fileRows,
} from '../../../frontend/js/rows.js';
import {
  relativeFromMs, relativeFromSeconds, fileTimeToMs, formatSize, looksLikeMarkdown,
  highlightPieces, progressPlaceholder, phaseLabel, fileUrl, displayPath, parentFolder, plainTextOf,
} from '../../../frontend/js/format.js';
import {
  parseWebQuery, pageWebResult, searchUrl, homeUrl, hostOf, guessedUrl, webCardView, isWebQuery,
} from '../../../frontend/js/weblogic.js';
import { languageTag, intlLocale } from '../../../frontend/js/localetag.js';
import { runAsAdministratorLabel } from '../../../frontend/js/filemenu.js';

const windows = catalogFor('windows');
const ids = (entries) => entries.map((e) => e.id);

test('quick actions match the Windows catalogue by title, id, keywords and description', () => {
  const avail = defaultAvailability(windows);
  assert.equal(windows.length, 47);
  assert.deepEqual(ids(matchQuickActions('c', windows, avail)), []);
  assert.deepEqual(ids(matchQuickActions('cm', windows, avail)), ['cmd']);
  assert.deepEqual(ids(matchQuickActions('cmd.exe', windows, avail)), ['cmd']);
  assert.deepEqual(ids(matchQuickActions('CMD', windows, avail)).slice(0, 1), ['cmd']);
  assert.deepEqual(ids(matchQuickActions('maps', windows, avail)), ['powershell']);
  assert.deepEqual(ids(matchQuickActions('power', windows, avail)), ['powercfg', 'powershell']);
  assert.deepEqual(ids(matchQuickActions('word', windows, avail)), []);
  assert.ok(matchQuickActions('browser', windows, new Map(windows.map((e) => [e.id, { available: true, resolvedPath: '' }]))).length === 5);
});

test('availability answers bring entries in and launch them by the path found', () => {
  const avail = defaultAvailability(windows);
  assert.deepEqual(ids(matchQuickActions('terminal', windows, avail)), ['cmd']);
  applyAvailability(avail, [
    { id: 'terminal', available: true, resolvedPath: 'C:\\Users\\u\\AppData\\Local\\Microsoft\\WindowsApps\\wt.exe' },
    { id: 'gitbash', available: true, resolvedPath: 'C:\\Program Files\\Git\\git-bash.exe' },
    { id: 'office-word', available: true, resolvedPath: 'C:\\Office16\\WINWORD.EXE' },
    { id: 'office-powerpoint', available: true, resolvedPath: 'C:\\Office16\\POWERPNT.EXE' },
    { available: true, resolvedPath: 'ignored without id' },
  ]);
  assert.deepEqual(ids(matchQuickActions('terminal', windows, avail)), ['terminal', 'cmd', 'gitbash']);
  assert.deepEqual(ids(matchQuickActions('power', windows, avail)),
    ['powercfg', 'powershell', 'terminal', 'office-powerpoint']);
  const word = matchQuickActions('word', windows, avail)[0];
  assert.equal(quickActionRow(word, avail).launchTarget, 'C:\\Office16\\WINWORD.EXE');
  const teams = windows.find((e) => e.id === 'teams');
  assert.deepEqual(quickActionRow(teams, avail).args, ['--processStart', 'Teams.exe']);
  assert.equal(quickActionRow(teams, avail).launchTarget, 'Update.exe');
});

test('availability specs carry the target first and no duplicates', () => {
  const specs = availabilitySpecs(windows);
  assert.ok(!specs.some((s) => s.id === 'tallowmere'));
  const npp = specs.find((s) => s.id === 'notepadpp');
  assert.deepEqual(npp.targets, ['notepad++.exe']);
  const vs = specs.find((s) => s.id === 'visualstudio');
  assert.deepEqual(vs.targets, ['devenv.exe']);
  assert.equal(vs.paths.length, 0);
  const linux = availabilitySpecs(catalogFor('linux'));
  assert.deepEqual(linux.find((s) => s.id === 'terminal').targets, ['x-terminal-emulator']);
  assert.ok(linux.every((s) => s.targets.length && s.targets.every((t) => !t.includes('\\'))));
});

test('the Linux catalogue keeps only what no desktop entry offers, in the same shape', () => {
  const linux = catalogFor('linux');
  // Applications come from their desktop entries; the fixed list holds the maker's
  // site and tools reached through a command.
  assert.deepEqual(ids(linux), ['tallowmere', 'terminal', 'power']);
  for (const e of linux) {
    assert.ok(e.id && e.title && e.description && e.meta && e.keywords.length, e.id);
  }
  const avail = defaultAvailability(linux);
  assert.deepEqual(ids(matchQuickActions('tallowmere', linux, avail)), ['tallowmere']);
  assert.deepEqual(ids(matchQuickActions('terminal', linux, avail)), []);
  applyAvailability(avail, [{ id: 'terminal', available: true, resolvedPath: '/usr/bin/x-terminal-emulator' }]);
  assert.deepEqual(ids(matchQuickActions('terminal', linux, avail)), ['terminal']);
});

// As GetApplications answers: an application, its action, and a second application.
const APPS = [
  { id: 'debian-xterm.desktop', action: '', name: 'XTerm', appName: 'XTerm', genericName: 'Terminal',
    comment: 'standard terminal emulator for the X window system', keywords: ['shell', 'prompt', 'command'],
    executable: 'xterm', path: '/usr/share/applications/debian-xterm.desktop',
    launchKey: '/usr/share/applications/debian-xterm.desktop', launchCount: 0, iconData: 'data:image/png;base64,AA' },
  { id: 'firefox-esr.desktop', action: '', name: 'Firefox ESR', appName: 'Firefox ESR', genericName: 'Web Browser',
    comment: '', keywords: ['internet', 'www'], executable: 'firefox-esr', path: '/usr/share/applications/firefox-esr.desktop',
    launchKey: '/usr/share/applications/firefox-esr.desktop', launchCount: 0, iconData: '' },
  { id: 'firefox-esr.desktop', action: 'new-private-window', name: 'New Private Window', appName: 'Firefox ESR',
    genericName: '', comment: '', keywords: [], executable: '', path: '/usr/share/applications/firefox-esr.desktop',
    launchKey: '/usr/share/applications/firefox-esr.desktop#new-private-window', launchCount: 0, iconData: '' },
  { id: 'org.gnome.Settings.desktop', action: '', name: 'Settings', appName: 'Settings', genericName: '',
    comment: 'Change system settings', keywords: ['preferences'], executable: 'gnome-control-center',
    path: '/usr/share/applications/org.gnome.Settings.desktop', launchKey: '/usr/share/applications/org.gnome.Settings.desktop',
    launchCount: 0, iconData: '' },
];

test('installed applications are matched and ranked by the quick-action rules', () => {
  const linux = catalogFor('linux');
  const apps = applicationEntries([...APPS, null, { id: '', name: 'no id' }, { id: 'x.desktop' }]);
  assert.equal(apps.length, APPS.length);
  const all = [...linux, ...apps];
  const avail = defaultAvailability(all);
  const titles = (query) => matchQuickActions(query, all, avail).map((e) => e.title);
  const cases = [
    // [query, titles in order]
    ['term', ['XTerm']],                      // its generic name starts with the query
    ['xterm', ['XTerm']],                     // the title equals the query
    ['settings', ['Settings']],
    ['gnome-control-center', ['Settings']],   // the program's name
    ['debian-xterm', ['XTerm']],              // the desktop id
    // Both hold the word (2 each): the fixed entry comes first, by priority.
    ['browser', ['Tallowmere', 'Firefox ESR']],
    ['firefox', ['Firefox ESR', 'New Private Window']],  // the action follows its application
    ['private', ['New Private Window']],
    ['x', []],
  ];
  for (const [query, want] of cases) assert.deepEqual(titles(query), want, query);

  const row = quickActionRow(apps[0], avail);
  assert.deepEqual(row.application, { id: 'debian-xterm.desktop', action: '', path: APPS[0].path, appName: 'XTerm' });
  assert.equal(row.launchTarget, APPS[0].launchKey);
  assert.equal(row.image, 'data:image/png;base64,AA');
  assert.equal(row.meta, 'Application - Terminal');
  const action = quickActionRow(apps[2], avail);
  assert.deepEqual(action.application, { id: 'firefox-esr.desktop', action: 'new-private-window', path: APPS[2].path, appName: 'Firefox ESR' });
  assert.equal(action.launchTarget, APPS[2].launchKey);
  assert.equal(quickActionRow(applicationEntries([{ ...APPS[1], iconData: 'data:image/png;base64,FF' }, APPS[2]])[1], avail).image,
    'data:image/png;base64,FF', 'an action shows its application\'s icon');
  assert.equal(quickActionRow(linux[0], avail).application, null);
});

test('at equal scores the more launched application comes first', () => {
  const list = [
    { id: 'a.desktop', name: 'Notes Alpha', launchKey: '/a.desktop', launchCount: 1 },
    { id: 'b.desktop', name: 'Notes Beta', launchKey: '/b.desktop', launchCount: 5 },
    { id: 'c.desktop', name: 'Notes', launchKey: '/c.desktop', launchCount: 0 },
  ];
  const apps = applicationEntries(list);
  const avail = defaultAvailability(apps);
  // "Notes" equals the query (8) and stays first; the other two start with it (6).
  assert.deepEqual(matchQuickActions('notes', apps, avail).map((e) => e.title), ['Notes', 'Notes Beta', 'Notes Alpha']);
  assert.deepEqual(matchQuickActions('no', apps, avail).map((e) => e.title), ['Notes Beta', 'Notes Alpha', 'Notes']);
});

test('executables named like the query come first; folders and other files keep their order', () => {
  const row = (name, path, isDir = false) => ({ type: 'file', title: name, path, isDir });
  const rows = [
    row('notepad', 'C:\\Tools\\notepad', true),
    row('notepad.txt', 'C:\\Docs\\notepad.txt'),
    row('notepad', 'C:\\Bin\\notepad'),
    row('notepad.exe', 'C:\\Apps\\notepad.exe'),
    row('notepad.exe', 'C:\\Windows\\System32\\notepad.exe'),
  ];
  const ordered = preferExecutables(rows, ' Notepad.exe ').map((r) => r.path);
  assert.deepEqual(ordered, [
    'C:\\Windows\\System32\\notepad.exe', 'C:\\Apps\\notepad.exe', 'C:\\Bin\\notepad',
    'C:\\Tools\\notepad', 'C:\\Docs\\notepad.txt',
  ]);
});

test('file answers: each row gets its icon by its key, rows of another length are dropped', () => {
  const fields = ['Path', 'Name', 'IsDir', 'Size', 'ModTime', 'Attributes', 'IconPath', 'IconKey', 'FileReference',
    'ParentReference', 'LaunchCount', 'LastLaunched'];
  const answer = {
    fields,
    rows: [
      ['/p/a.png', 'a.png', false, 0, 5, 0, 'image', 0, 1, 9, 0, 0],
      ['/p', 'p', true, 0, 6, 16, 'folder', -1, 9, 0, 3, 70],
      ['/p/b.png', 'b.png', false, 0, 7, 0, 'image', 0, 2, 9, 0, 0],
      ['/p/short'],
    ],
    iconKeys: ['k1'],
  };
  const held = { k1: 'data:image/png;base64,AAAA' };
  const rows = fileRows(answer, (key) => held[key]);
  assert.deepEqual(rows.map((r) => [r.path, r.iconData, r.isDir, r.launchCount]), [
    ['/p/a.png', 'data:image/png;base64,AAAA', false, 0],
    ['/p', '', true, 3],
    ['/p/b.png', 'data:image/png;base64,AAAA', false, 0],
  ]);
  assert.equal(rows[1].lastLaunched, 70);
  assert.equal(rows[1].iconCategory, 'folder');
  // A page that does not hold the key yet still shows every row, with its glyph.
  assert.deepEqual(fileRows(answer).map((r) => [r.path, r.iconData]),
    [['/p/a.png', ''], ['/p', ''], ['/p/b.png', '']]);
  assert.deepEqual(fileRows(null), []);
  assert.deepEqual(fileRows({ fields, rows: 'x' }), []);
});

test('instant answers are normalised and empty ones dropped', () => {
  const rows = normalizeInstantResults([
    null, 'text',
    { type: 'Conversion', details: [{ label: ' a ', value: '1' }, { label: '', value: ' ' }, 7,
      { label: 'b', value: '2' }, { label: 'c', value: '3' }, { label: 'd', value: '4' }, { label: 'e', value: '5' }] },
    { type: 'calculation' },
    { title: ' 4 ', value: '4' },
    { type: 'color', title: 'red', color: { hex: ' ', rgb: '', hsl: '', preview: '' } },
  ]);
  assert.equal(rows.length, 3);
  assert.equal(rows[0].type, 'instant-conversion');
  assert.deepEqual(rows[0].details.map((d) => d.label), ['a', 'b', 'c', 'd']);
  assert.equal(rows[1].type, 'instant-generic');
  assert.equal(rows[1].copyValue, '4');
  assert.equal(rows[2].color, null);
});

test('list labels and the scroll thumb', () => {
  assert.deepEqual(thumbGeometry(0, 1), { height: 100, top: 0 });
  assert.equal(thumbGeometry(199, 200).height, 5);
  assert.equal(thumbGeometry(199, 200).top, 95);
  assert.equal(countLabel(1, 1234, 2, 'en-US'), '1 instant answer + 1,234 results + 2 quick actions');
  assert.equal(countLabel(0, 0, 0, 'en-US'), '0 results');
});

test('every locale text becomes a tag Intl accepts, or the fallback', () => {
  const cases = [
    // [received, tag, locale the page formats in]
    ['C', '', 'en-US'],
    ['C.UTF-8', '', 'en-US'],
    ['c', '', 'en-US'],
    ['POSIX', '', 'en-US'],
    ['', '', 'en-US'],
    [null, '', 'en-US'],
    ['   ', '', 'en-US'],
    ['en_US.UTF-8', 'en-US', 'en-US'],
    ['de_DE.ISO-8859-1', 'de-DE', 'de-DE'],
    ['sr_RS@latin', 'sr-Latn-RS', 'sr-Latn-RS'],
    ['sr_RS.UTF-8@latin', 'sr-Latn-RS', 'sr-Latn-RS'],
    ['sr-RS@latin', 'sr-Latn-RS', 'sr-Latn-RS'],
    ['uz_UZ@cyrillic', 'uz-Cyrl-UZ', 'uz-Cyrl-UZ'],
    ['de_DE@euro', 'de-DE', 'de-DE'],
    ['fr-ca', 'fr-CA', 'fr-CA'],
    ['en-US,en;q=0.9', 'en-US', 'en-US'],
    // A region Intl refuses still leaves the language; nothing usable leaves none.
    ['de_DE_x', 'de', 'de'],
    ['und', '', 'en-US'],
    ['@latin', '', 'en-US'],
    ['%%', '', 'en-US'],
  ];
  for (const [text, tag, locale] of cases) {
    assert.equal(languageTag(text), tag, String(text));
    assert.equal(intlLocale(text), locale, String(text));
    assert.doesNotThrow(() => new Intl.NumberFormat(intlLocale(text)).format(1234), String(text));
  }
  // Counts under a locale Intl cannot take are still written.
  assert.equal(countLabel(0, 1234, 0, 'C.UTF-8'), '1,234 results');
  assert.equal(countLabel(2, 3, 0, 'sr_RS@latin'), '2 instant answers + 3 results');
});

test('only programs and desktop entries are run as administrator on Linux', () => {
  const row = (title, attributes = 0, isDir = false, path = `/home/u/${title}`) => ({ title, attributes, isDir, path });
  const cases = [
    // [row, Linux label, Windows label]
    [row('zentool', 0x80000000), 'Run as administrator', 'Run as Administrator'],
    [row('run.sh', 0x80000020), 'Run as administrator', 'Run as Administrator'],
    [row('org.gnome.Terminal.desktop'), 'Run as administrator', 'Run as Administrator'],
    [row('Editor.DESKTOP'), 'Run as administrator', 'Run as Administrator'],
    [row('Text Editor', 0, false, '/usr/share/applications/org.gnome.TextEditor.desktop'),
      'Run as administrator', 'Run as Administrator'],
    [row('index.html'), '', 'Run as Administrator'],
    [row('setup.exe'), '', 'Run as Administrator'],
    [row('bin', 0x80000010, true), '', 'Run as Administrator'],
    [row('apps.desktop', 0, true), '', 'Run as Administrator'],
  ];
  for (const [r, linux, windows] of cases) {
    assert.equal(runAsAdministratorLabel(r, 'linux'), linux, r.title);
    assert.equal(runAsAdministratorLabel(r, 'windows'), windows, r.title);
  }
});

test('relative times and sizes', () => {
  const now = Date.UTC(2024, 5, 1);
  const fileTime = (ms) => (ms + 11644473600000) * 10000;
  assert.equal(relativeFromMs(fileTimeToMs(fileTime(now - 45 * 86400000)), now), '1mo ago');
  assert.equal(relativeFromMs(now - 2 * 3600000 - 5, now), '2h ago');
  assert.equal(relativeFromMs(now + 1000, now), 'Just now');
  assert.equal(relativeFromMs(now - 400 * 86400000, now), '1y ago');
  assert.equal(relativeFromSeconds(now / 1000 - 30, now), 'just now');
  assert.equal(relativeFromSeconds(now / 1000 - 300, now), '5m ago');
  assert.equal(relativeFromSeconds(now / 1000 - 400 * 86400, now), '1y ago');
  assert.equal(formatSize(1536), '1.50 KB');
  assert.equal(formatSize(2048), '2 KB');
  assert.equal(formatSize(15), '15 B');
  assert.equal(formatSize(0), '');
});

test('highlighting takes the typed text literally and without regard to case', () => {
  assert.deepEqual(highlightPieces('A&B notes a&b', 'a&b'), [
    { text: 'A&B', match: true }, { text: ' notes ', match: false }, { text: 'a&b', match: true },
  ]);
  assert.deepEqual(highlightPieces('file (1).txt', '(1'), [
    { text: 'file ', match: false }, { text: '(1', match: true }, { text: ').txt', match: false },
  ]);
  assert.deepEqual(highlightPieces('abc', ''), [{ text: 'abc', match: false }]);
});

test('progress placeholder and phase labels', () => {
  assert.equal(progressPlaceholder(null), 'Building index...');
  assert.equal(progressPlaceholder({ phase: 'scan', current: 42, total: 100, determinate: true }), 'Scanning filesystem (42%)');
  assert.equal(progressPlaceholder({ phase: 'scan', current: 150, total: 100, determinate: true }), 'Scanning filesystem (100%)');
  assert.equal(progressPlaceholder({ phase: 'scan', message: 'Preparing index...', determinate: false }), 'Preparing index...');
  assert.equal(phaseLabel('USN_replay_step'), 'Usn Replay Step');
});

test('paths: file URLs, the shown path and the parent folder', () => {
  assert.equal(fileUrl('/home/a b.txt'), 'file:///home/a b.txt');
  assert.equal(fileUrl('C:\\Users\\a.txt'), 'file:///C:\\Users\\a.txt');
  assert.equal(displayPath('C:\\Users\\a.txt'), 'Users\\a.txt');
  assert.equal(displayPath('/home/a.txt'), '/home/a.txt');
  assert.equal(parentFolder('C:\\Users\\a.txt'), 'C:\\Users');
  assert.equal(parentFolder('/home/u/a.txt'), '/home/u');
  assert.equal(plainTextOf('<b>one</b>\n  two\tthree '), 'one two three');
});

test('markdown detection needs two signs', () => {
  assert.equal(looksLikeMarkdown('# Title only, nothing else here'), false);
  assert.equal(looksLikeMarkdown('# Title\n\n- one\n- two\n'), true);
  assert.equal(looksLikeMarkdown('**a** b'), false);
});

test('web queries: parsing, own destinations and the card', () => {
  assert.ok(isWebQuery('WEB : example.org'));
  assert.ok(!isWebQuery('website: x'));
  assert.deepEqual(parseWebQuery('web: best laptop??'),
    { raw: 'web: best laptop??', display: 'best laptop??', search: 'best laptop', prompt: 'best laptop??', ai: true });
  assert.equal(searchUrl('pizza recipe', 'de-DE'), 'https://www.google.de/search?q=pizza+recipe&hl=de');
  assert.equal(searchUrl('pizza', 'en_US.UTF-8'), 'https://www.google.com/search?q=pizza&hl=en');
  assert.equal(homeUrl('ja-JP'), 'https://www.google.co.jp/?hl=ja');
  assert.equal(hostOf('https://www.Example.org/x'), 'example.org');
  assert.equal(guessedUrl('example.org'), 'https://example.org');
  assert.equal(guessedUrl('two words'), 'https://www.google.com/search?q=two+words');

  const direct = pageWebResult('www.example.org', 'www.example.org', 'en-US');
  assert.equal(direct.strategy, 'url');
  assert.equal(direct.url, 'https://www.example.org');
  const view = webCardView({ state: 'result', ai: false, text: 'www.example.org', result: direct, opened: true });
  assert.equal(view.status, 'Opened in default browser');
  assert.deepEqual(view.chips, ['example.org', 'en-US']);

  const search = pageWebResult('pizza recipe', 'pizza recipe', 'en-US');
  assert.equal(search.strategy, 'search');
  assert.equal(search.summary, 'Opening Google results for "pizza recipe".');
  assert.equal(pageWebResult('', '', 'en-US').url, 'https://www.google.com/?hl=en');
  assert.equal(pageWebResult('x'.repeat(50), '', 'en-US').title, `Search results for "${'x'.repeat(45)}..."`);

  const ai = webCardView({
    state: 'result', ai: true, text: 'best laptop?',
    result: { url: 'https://rtings.com/laptop', summary: 'Top picks.', source: 'rtings.com', confidence: 0.82, fromAI: true, locale: 'en-US' },
    opened: true,
  });
  assert.deepEqual(ai.chips, ['Tallowmere AI', 'rtings.com', 'Confidence 82%', 'en-US']);
  assert.equal(ai.summary, 'Top picks.');
  assert.ok(ai.signature);
  const pending = webCardView({ state: 'pending', ai: true, text: 'best laptop?' });
  assert.equal(pending.status, 'Resolving…');
  assert.deepEqual(pending.chips, ['Tallowmere AI', 'Resolving', 'Auto open soon']);
});
