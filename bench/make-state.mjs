// Writes a valid state directory for the benchmarks: config.json with PROJECTS projects and
// EXPIRED sign-in attempts of other projects that expired long ago (with their attempt records),
// for the sweep. With SHARED 0 (the default) each project uses its own connection in "test";
// with SHARED N the projects share N connections, half in "test" and half in "prod", and each
// project names one of each (N even, at least 2). Every connection is in file storage; the first
// four have their token records. Prints the connection id of the second project's "test"
// connection. Usage: node make-state.mjs STATE_DIRECTORY PROJECTS EXPIRED [SHARED]
import { identifier as id, writeConfig, writeRecord } from "../tests/lib/harness.js";

const [dir, projects, expired, shared] = [
  process.argv[2],
  Number(process.argv[3]),
  Number(process.argv[4]),
  Number(process.argv[5] ?? 0),
];
if (!dir || !Number.isInteger(projects) || !Number.isInteger(expired) || !Number.isInteger(shared) ||
    shared < 0 || shared === 1 || shared % 2 !== 0) {
  console.error("usage: node make-state.mjs STATE_DIRECTORY PROJECTS EXPIRED [SHARED]");
  process.exit(2);
}

const config = { projects: {}, connections: {}, pending: {} };
let made = 0;
const connection = (environment) => {
  const c = id();
  config.connections[c] = { environment, storage: "file" };
  // Token records only for the first few: a run reads at most the one it uses.
  if (made < 4) writeRecord(dir, "connections", c, { access_token: `bench-token-${made}` });
  ++made;
  return c;
};
const pool = { test: [], prod: [] };
for (let i = 0; i < shared / 2; i++) {
  pool.test.push(connection("test"));
  pool.prod.push(connection("prod"));
}
let second;
for (let i = 0; i < projects; i++) {
  const key = `/home/user/src/project-${String(i).padStart(6, "0")}`;
  if (shared === 0) {
    config.projects[key] = { test: connection("test") };
  } else {
    const n = pool.test.length;
    config.projects[key] = { prod: pool.prod[(i * 7) % n], test: pool.test[i % n] };
  }
  if (i === 1) second = config.projects[key].test;
}
for (let i = 0; i < expired; i++) {
  const a = id();
  config.pending[`/home/user/src/stale-${String(i).padStart(6, "0")}`] = { test: { id: a, storage: "file", expires_at: 1000 + i } };
  writeRecord(dir, "attempts", a, { host: "test.corvendale.example", session_id: id(), state: `${id()}.${id()}`, verifier: id(), proof: id(), previous: "" });
}
writeConfig(dir, config);
// The connection of the second project, for a -use by the first.
if (projects > 1) console.log(second);
