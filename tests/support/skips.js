// Reads a test run's own report and fails the run unless it ran tests, failed none and skipped
// only what that run allows, naming each test that breaks a rule:
//
//   node tests/support/skips.js --run RUN REPORT...
//
// RUN is a run of tests/support/allowed-skips.txt (wine, administrator, standard, msvc), whose
// REPORTs are GoogleTest JSON reports (--gtest_output=json:FILE, or a folder of them, as
// GTEST_OUTPUT=json:FOLDER/ leaves one per test process under ctest); or e2e-wine or
// e2e-native, the black-box suite against the Windows command, whose REPORTs are the TAP
// output of Node's test runner (--test-reporter=tap) and whose skips tests/lib/windows.js names.
// A report that is missing or cannot be read fails the run too. Exits 0, or 1 with the reasons
// on standard error.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { skipReason } from '../lib/windows.js';

const here = path.dirname(fileURLToPath(import.meta.url));

// The allowed skips of a run of the unit tests: [{ name, reason }], a name ending in "*"
// matching every name that begins with what stands before it.
export function allowedSkips(run, text = readFileSync(path.join(here, 'allowed-skips.txt'), 'utf8')) {
  const rows = [];
  for (const line of text.split('\n')) {
    if (line.trim() === '' || line.startsWith('#')) continue;
    const [which, name, reason] = line.split('\t');
    if (!name || !reason) throw new Error(`allowed-skips.txt: not "run<TAB>name<TAB>reason": ${line}`);
    if (which === run) rows.push({ name, reason });
  }
  return rows;
}

function allows(rows, name) {
  return rows.find((r) => (r.name.endsWith('*') ? name.startsWith(r.name.slice(0, -1)) : r.name === name));
}

// What a GoogleTest JSON report says: [{ name, skipped, failed }] for every test that ran.
export function googleTestResults(report) {
  const out = [];
  for (const suite of report.testsuites ?? []) {
    for (const t of suite.testsuite ?? []) {
      if (t.status !== 'RUN') continue;  // a disabled test, or one the filter left out
      out.push({ name: `${suite.name}.${t.name}`, skipped: t.result === 'SKIPPED', failed: (t.failures ?? []).length > 0 });
    }
  }
  return out;
}

// What the TAP output of Node's test runner says, at every level of nesting.
export function tapResults(text) {
  const out = [];
  for (const line of text.split('\n')) {
    const m = /^\s*(not )?ok \d+ - (.*?)(?: # (SKIP|TODO)\b.*)?$/.exec(line);
    if (!m) continue;
    // Node escapes "#" and "\" in a name.
    const name = m[2].replace(/\\([#\\])/g, '$1');
    out.push({ name, skipped: m[3] === 'SKIP', failed: m[1] !== undefined });
  }
  return out;
}

// The reasons the results break the run's rules; none when the run is as it must be.
export function judge(run, results, rows = run.startsWith('e2e-') ? undefined : allowedSkips(run)) {
  const problems = [];
  if (results.filter((r) => !r.skipped).length === 0) problems.push('the report shows no test that ran');
  for (const r of results) {
    if (r.failed) problems.push(`${r.name} failed`);
    if (!r.skipped) continue;
    const allowed = rows ? allows(rows, r.name) : skipReason(r.name, run.slice('e2e-'.length));
    if (!allowed) problems.push(`${r.name} was skipped, and the ${run} run allows no such skip`);
  }
  return problems;
}

function reportFiles(p) {
  if (!statSync(p).isDirectory()) return [p];
  return readdirSync(p).filter((f) => f.endsWith('.json')).map((f) => path.join(p, f));
}

function main(argv) {
  const at = argv.indexOf('--run');
  const run = at < 0 ? undefined : argv[at + 1];
  const reports = argv.filter((_, i) => i !== at && i !== at + 1);
  if (!run || reports.length === 0) {
    console.error('usage: skips.js --run RUN REPORT...');
    return 2;
  }
  const results = [];
  const problems = [];
  for (const report of reports) {
    try {
      for (const file of reportFiles(report)) {
        const text = readFileSync(file, 'utf8');
        results.push(...(run.startsWith('e2e-') ? tapResults(text) : googleTestResults(JSON.parse(text))));
      }
    } catch (e) {
      problems.push(`the report ${report} cannot be read: ${e.message}`);
    }
  }
  problems.push(...judge(run, results));
  for (const p of problems) console.error(`skips.js (${run}): ${p}`);
  const skipped = results.filter((r) => r.skipped).length;
  console.error(`skips.js (${run}): ${results.length} tests, ${skipped} skipped${problems.length ? `; ${problems.length} problems` : ''}`);
  return problems.length ? 1 : 0;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exit(main(process.argv.slice(2)));
}
