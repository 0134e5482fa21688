#!/usr/bin/env node
// The command the suite tests, as a caller's CORVENDALE_AUTH names it: the Windows build through
// Wine (tests/lib/windows.js) with this process's environment and working directory, its record
// and exit status passed on as they came. (On Linux a caller is given the binary itself.)
import process from 'node:process';
import { run } from '../lib/harness.js';

const passed = {};
for (const [k, v] of Object.entries(process.env)) passed[k] = v;
const r = await run(process.argv.slice(2), { env: passed, cwd: process.cwd(), timeout: 60_000 });
process.stdout.write(r.stdout);
process.stderr.write(r.stderr);
process.exitCode = r.code ?? 1;
