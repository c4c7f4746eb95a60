// The preview panel for files that are not plain text: an image, a PDF's first
// page, a broken PDF, a program and a file too large to open. The files are made
// by this test in the program's fixture volume.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, writeFileSync, openSync, closeSync, ftruncateSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import {
  startProgram, launchBrowser, openLauncher, typeQuery, settledRowTitles, eventually,
} from '../lib/harness.mjs';

const PDF_SENTENCE = 'The lighthouse keeper counts seven ships at dawn.';
const IMAGE = { width: 3, height: 2 };
const OVERSIZED_BYTES = 26 * 1024 * 1024;

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const b of bytes) {
    crc ^= b;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A real RGB PNG of the given size, every pixel orange.
function png(width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);  // 8 bits per channel, RGB, no interlace
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array(width).fill([255, 128, 0]).flat())]);
  const pixels = Buffer.concat(Array(height).fill(row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header), pngChunk('IDAT', deflateSync(pixels)), pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

// A valid one-page PDF that writes `sentence` in Helvetica, with a correct
// cross-reference table.
function pdf(sentence) {
  const content = `BT /F1 12 Tf 20 100 Td (${sentence}) Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 144] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

function addPreviewFiles(root) {
  const put = (rel, data) => {
    mkdirSync(join(root, rel, '..'), { recursive: true });
    writeFileSync(join(root, rel), data);
  };
  put('Pictures/orange-swatch.png', png(IMAGE.width, IMAGE.height));
  put('Papers/lighthouse-log.pdf', pdf(PDF_SENTENCE));
  // Says it is a PDF and then is not one.
  put('Papers/scrambled-scan.pdf', '%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 9 0 R\nthis is not a pdf body\n');
  // A real program without an extension: only its content says it is one.
  mkdirSync(join(root, 'Tools'), { recursive: true });
  copyFileSync('/bin/true', join(root, 'Tools', 'quietprog'));
  // Sparse, so it takes no disk space.
  mkdirSync(join(root, 'Videos'), { recursive: true });
  const fd = openSync(join(root, 'Videos', 'giant-capture.raw'), 'w');
  ftruncateSync(fd, OVERSIZED_BYTES);
  closeSync(fd);
}

let program;
let browser;

before(async () => {
  program = await startProgram(undefined, { prepareVolume: addPreviewFiles });
  browser = await launchBrowser();
  await program.waitIndexReady();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

// A new page with `name` found, the pointer resting on its row, and the panel
// filled with the answer (no longer loading).
async function restOn(name) {
  const page = await openLauncher(browser, program);
  await typeQuery(page, name);
  await eventually(async () => (await settledRowTitles(page)).includes(name), { message: `row ${name}` });
  await page.locator('#result-list .row', { hasText: name }).first().hover();
  await page.waitForSelector('#preview-panel:not([hidden])');
  await eventually(async () => !(await page.locator('#preview-body').textContent()).includes('Loading preview'),
    { message: `preview of ${name}` });
  return page;
}

const metaChips = (page) => page.locator('#preview-meta .chip').allTextContents();

test('resting on a PNG shows the picture at its own size with its type', async () => {
  const page = await restOn('orange-swatch.png');
  const img = page.locator('#preview-body .preview-frame img.preview-image');
  await eventually(() => img.evaluate((el) => el.complete && el.naturalWidth > 0), { message: 'image decoded' });
  const shown = await img.evaluate((el) => ({ width: el.naturalWidth, height: el.naturalHeight, alt: el.alt }));
  assert.deepEqual(shown, { ...IMAGE, alt: 'orange-swatch.png' });
  assert.equal(await page.locator('#preview-title').textContent(), 'orange-swatch.png');
  assert.ok((await metaChips(page)).includes('IMAGE/PNG'));
  // The answer carries the dimensions read from the file header.
  const answer = await program.call('GetFilePreview', join(program.volume, 'Pictures', 'orange-swatch.png'));
  assert.deepEqual({ width: answer.width, height: answer.height }, IMAGE);
  await page.close();
});

test('resting on a PDF shows the text of its first page as numbered lines', async () => {
  const page = await restOn('lighthouse-log.pdf');
  const lines = await page.locator('#preview-body .preview-page.pdf .line-text').allTextContents();
  assert.deepEqual(lines, [PDF_SENTENCE]);
  assert.ok((await metaChips(page)).includes('APPLICATION/PDF'));
  await page.close();
});

// What the panel says for files whose content is not shown.
const NOTES = [
  { name: 'scrambled-scan.pdf', says: 'PDF preview unavailable' },
  { name: 'quietprog', says: 'Preview disabled for this file type' },
  { name: 'giant-capture.raw', says: 'File is too large for preview', chip: '26 MB' },
];

for (const c of NOTES) {
  test(`resting on ${c.name} says "${c.says}"`, async () => {
    const page = await restOn(c.name);
    assert.equal(await page.locator('#preview-body').textContent(), c.says);
    assert.equal(await page.locator('#preview-body .preview-page, #preview-body img').count(), 0);
    if (c.chip) assert.ok((await metaChips(page)).includes(c.chip), JSON.stringify(await metaChips(page)));
    await page.close();
  });
}

test('after a broken PDF the launcher goes on answering searches and previews', async () => {
  const page = await restOn('scrambled-scan.pdf');
  assert.equal(await page.locator('#preview-body').textContent(), 'PDF preview unavailable');
  await page.locator('#search-input').fill('');
  await typeQuery(page, 'quarterly');
  await eventually(async () => (await settledRowTitles(page)).includes('quarterly-report.txt'),
    { message: 'search after the broken PDF' });
  await page.locator('#result-list .row', { hasText: 'quarterly-report.txt' }).first().hover();
  await page.waitForSelector('#preview-panel:not([hidden]) .line');
  assert.equal(await page.locator('#preview-panel .line-text').first().textContent(), 'line 1 of the quarterly report');
  assert.equal(program.proc.exitCode, null);
  await page.close();
});
