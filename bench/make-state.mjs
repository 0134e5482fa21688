// Writes a valid state directory for the benchmarks: config.json with PROJECTS projects, each
// using its own connection in "test" (file storage, with its token record), and EXPIRED sign-in
// attempts of other projects that expired long ago (with their attempt records), for the sweep.
// Prints the connection id of the second project. Usage: node make-state.mjs STATE_DIRECTORY
// PROJECTS EXPIRED
import { randomBytes } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [dir, projects, expired] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
if (!dir || !Number.isInteger(projects) || !Number.isInteger(expired)) {
  console.error("usage: node make-state.mjs STATE_DIRECTORY PROJECTS EXPIRED");
  process.exit(2);
}

const id = () => randomBytes(32).toString("base64url");
const sorted = (entries) => Object.fromEntries(entries.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
const record = (kind, rid, file, body) => {
  const d = join(dir, kind, rid);
  mkdirSync(d, { recursive: true, mode: 0o700 });
  writeFileSync(join(d, file), body, { mode: 0o600 });
};

mkdirSync(dir, { recursive: true, mode: 0o700 });
const projectEntries = [];
const connectionEntries = [];
for (let i = 0; i < projects; i++) {
  const c = id();
  projectEntries.push([`/home/user/src/project-${String(i).padStart(6, "0")}`, { test: c }]);
  connectionEntries.push([c, { environment: "test", storage: "file" }]);
  // Token records only for the first few: a run reads at most the one it uses.
  if (i < 4) record("connections", c, "oauth.json", JSON.stringify({ access_token: `bench-token-${i}` }));
}
const pendingEntries = [];
for (let i = 0; i < expired; i++) {
  const a = id();
  pendingEntries.push([`/home/user/src/stale-${String(i).padStart(6, "0")}`, { test: { id: a, storage: "file", expires_at: 1000 + i } }]);
  record("attempts", a, "pending.json", JSON.stringify({ host: "test.corvendale.example", session_id: id(), state: `${id()}.${id()}`, verifier: id(), proof: id(), previous: "" }));
}
const config = { projects: sorted(projectEntries), connections: sorted(connectionEntries), pending: sorted(pendingEntries) };
writeFileSync(join(dir, "config.json"), JSON.stringify(config, null, 2), { mode: 0o600 });
// The connection of the second project, for a -use by the first.
if (projects > 1) console.log(projectEntries[1][1].test);
