// Opens the ROOT files written by rootcheck_write with jsroot, an independent reader,
// and compares names, directories, titles, contents and tree entries with the manifest.
// jsroot only prints when it meets a byte-count mismatch or a missing streamer, so any
// console output of it fails the check.
//
// usage: node check.mjs <folder> <kind>

import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const [folder, kind] = process.argv.slice(2);
const problems = [];
const printed = [];
for (const level of ['log', 'info', 'warn', 'error', 'debug'])
   console[level] = (...args) => printed.push(`console.${level}: ${args.join(' ')}`);

let jsroot;
try {
   jsroot = await import('jsroot');
} catch (e) {
   process.stderr.write(`jsroot is not installed in tests/rootcheck (npm install --ignore-scripts): ${e.message}\n`);
   process.exit(1);
}

const near = (a, b, tol) => Math.abs(a - b) <= tol * Math.max(1, Math.abs(b));

function compareNumber(what, got, want, tol = 0) {
   if (typeof got === 'bigint')
      got = Number(got);
   if (typeof got === 'boolean')
      got = got ? 1 : 0;
   if (typeof got !== 'number' || !(tol ? near(got, want, tol) : got === want))
      problems.push(`${what}: got ${got}, expected ${want}`);
}

function compareArray(what, got, want, tol = 0) {
   const values = got === undefined || got === null ? [] : Array.from(got.length !== undefined ? got : Object.values(got));
   if (values.length !== want.length) {
      problems.push(`${what}: ${values.length} values, expected ${want.length}`);
      return;
   }
   for (let i = 0; i < want.length; ++i) {
      const before = problems.length;
      compareNumber(`${what}[${i}]`, values[i], want[i], tol);
      if (problems.length > before)
         return; // one mismatch per array is enough
   }
}

function compareText(what, got, want) {
   if (got !== want)
      problems.push(`${what}: got ${JSON.stringify(got)}, expected ${JSON.stringify(want)}`);
}

async function checkHistogram(obj, o) {
   compareText(`${o.path} title`, obj.fTitle, o.title ?? obj.fTitle);
   compareText(`${o.path} x title`, obj.fXaxis.fTitle, o.xtitle);
   compareText(`${o.path} y title`, obj.fYaxis.fTitle, o.ytitle);
   if (o.class === 'TH1D') {
      compareNumber(`${o.path} bins`, obj.fXaxis.fNbins, o.nbins);
      compareNumber(`${o.path} xmin`, obj.fXaxis.fXmin, o.xmin);
      compareNumber(`${o.path} xmax`, obj.fXaxis.fXmax, o.xmax);
      compareNumber(`${o.path} entries`, obj.fEntries, o.entries);
      compareNumber(`${o.path} fill colour`, obj.fFillColor, o.fillColor);
      compareNumber(`${o.path} line colour`, obj.fLineColor, o.lineColor);
      compareNumber(`${o.path} y title offset`, obj.fYaxis.fTitleOffset, o.ytitleOffset, 1e-6);
      compareArray(`${o.path} bin edges`, obj.fXaxis.fXbins, o.edges);
   } else {
      compareNumber(`${o.path} x bins`, obj.fXaxis.fNbins, o.nbinsx);
      compareNumber(`${o.path} y bins`, obj.fYaxis.fNbins, o.nbinsy);
      compareNumber(`${o.path} ymax`, obj.fYaxis.fXmax, o.ymax);
      compareNumber(`${o.path} z label size`, obj.fZaxis.fLabelSize, o.zlabelSize, 1e-6);
   }
   compareArray(`${o.path} contents`, obj.fArray, o.contents);
}

function checkGraph(obj, o) {
   compareNumber(`${o.path} points`, obj.fNpoints, o.npoints);
   compareArray(`${o.path} x`, obj.fX, o.x);
   compareArray(`${o.path} y`, obj.fY, o.y);
   if (o.ey)
      compareArray(`${o.path} ey`, obj.fEY, o.ey);
   for (const [field, key] of [['fMarkerStyle', 'markerStyle'], ['fMarkerColor', 'markerColor'], ['fLineColor', 'lineColor']])
      if (o[key] !== undefined)
         compareNumber(`${o.path} ${field}`, obj[field], o[key]);
}

async function checkTree(file, tree, o) {
   compareText(`${o.path} title`, tree.fTitle, o.title);
   compareNumber(`${o.path} entries`, tree.fEntries, o.entries);
   const names = tree.fBranches.arr.map(b => b.fName);
   // branchOrder: for writers whose JSON objects sort their keys.
   compareText(`${o.path} branches`, names.join(','), [...(o.branchOrder ?? Object.keys(o.branches)), 'Samples'].join(','));
   for (const [name, want] of Object.entries(o.branches)) {
      const got = await jsroot.treeDraw(tree, { expr: name, dump: true, numentries: o.entries });
      compareArray(`${o.path} ${name}`, got, want, name === 'Timestamp' ? 1e-15 : 0);
   }
   const samples = await jsroot.treeDraw(tree, { expr: 'Samples', dump: true, numentries: o.entries });
   if (!Array.isArray(samples) || samples.length !== o.samples.length)
      problems.push(`${o.path} Samples: ${samples?.length} entries, expected ${o.samples.length}`);
   else
      for (let i = 0; i < samples.length && problems.length < 20; ++i)
         compareArray(`${o.path} Samples entry ${i}`, samples[i]?.fArray, o.samples[i]);
}

async function checkObject(file, o) {
   const obj = await file.readObject(o.path);
   if (!obj) {
      problems.push(`${o.path}: not read`);
      return;
   }
   compareText(`${o.path} class`, obj._typename, o.class);
   if (o.class === 'TH1D' || o.class === 'TH2I')
      await checkHistogram(obj, o);
   else if (o.class.startsWith('TGraph'))
      checkGraph(obj, o);
   else if (o.class === 'TTree')
      await checkTree(file, obj, o);
   else if (o.class === 'CalibrationCoefficient') {
      compareArray(`${o.path} coefficients`, obj.fCoefficients, o.coefficients);
      compareText(`${o.path} unit`, obj.fUnit, o.unit);
   }
   for (const [field, want] of Object.entries(o.fields ?? {}))
      compareNumber(`${o.path} ${field}`, obj[field], want);
   if (o.histoContents)
      compareArray(`${o.path} histo`, obj.histo?.fArray, o.histoContents);
}

const manifest = JSON.parse(readFileSync(join(folder, `${kind}.json`), 'utf8'));
for (const entry of manifest) {
   const file = await jsroot.openFile(join(folder, entry.file));
   const keys = file.fKeys.filter(k => k.fName !== 'StreamerInfo').map(k => k.fName);
   compareText(`${entry.file} top keys`, keys.join(','), entry.keys.join(','));
   for (const o of entry.objects)
      await checkObject(file, o);
}

for (const p of printed)
   problems.push(`jsroot complained: ${p}`);
if (problems.length) {
   process.stderr.write(`${kind}: ${problems.length} problem(s)\n${problems.slice(0, 40).join('\n')}\n`);
   process.exit(1);
}
process.stdout.write(`${kind}: ${manifest.length} file(s) read by jsroot as written\n`);
