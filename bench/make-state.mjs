// Writes a valid state directory for the benchmarks: config.json with PROJECTS projects, each
// using its own connection in "test" (file storage, with its token record), and EXPIRED sign-in
// attempts of other projects that expired long ago (with their attempt records), for the sweep.
// Prints the connection id of the second project. Usage: node make-state.mjs STATE_DIRECTORY
// PROJECTS EXPIRED
import { identifier as id, writeConfig, writeRecord } from "../tests/lib/harness.js";

const [dir, projects, expired] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
if (!dir || !Number.isInteger(projects) || !Number.isInteger(expired)) {
  console.error("usage: node make-state.mjs STATE_DIRECTORY PROJECTS EXPIRED");
  process.exit(2);
}

const config = { projects: {}, connections: {}, pending: {} };
let second;
for (let i = 0; i < projects; i++) {
  const c = id();
  config.projects[`/home/user/src/project-${String(i).padStart(6, "0")}`] = { test: c };
  config.connections[c] = { environment: "test", storage: "file" };
  if (i === 1) second = c;
  // Token records only for the first few: a run reads at most the one it uses.
  if (i < 4) writeRecord(dir, "connections", c, { access_token: `bench-token-${i}` });
}
for (let i = 0; i < expired; i++) {
  const a = id();
  config.pending[`/home/user/src/stale-${String(i).padStart(6, "0")}`] = { test: { id: a, storage: "file", expires_at: 1000 + i } };
  writeRecord(dir, "attempts", a, { host: "test.corvendale.example", session_id: id(), state: `${id()}.${id()}`, verifier: id(), proof: id(), previous: "" });
}
writeConfig(dir, config);
// The connection of the second project, for a -use by the first.
if (projects > 1) console.log(second);
