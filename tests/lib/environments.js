// The deployment's environment table, read from the same data file the command is built from, so
// the local platform serves exactly the hosts, client ids and OAuth servers the binary knows.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

function readTable() {
  const text = readFileSync(path.join(repoRoot, 'data', 'environments.tsv'), 'utf8');
  return text
    .split('\n')
    .filter((line) => line.trim() !== '' && !line.startsWith('#'))
    .map((line) => {
      const [host, environment, clientId, authServer] = line.split('\t');
      return {
        host,
        environment,
        clientId,
        authServer,
        redirectUri: `https://${host}/api/auth/callback/v0`,
      };
    });
}

export const environments = readTable();

export const byHost = (host) => environments.find((e) => e.host === host);

// The OAuth servers' host names (two rows share one).
export const authHosts = [...new Set(environments.map((e) => new URL(e.authServer).hostname))];

// Every host the local platform answers for, row by row (a row's service host, then its OAuth
// server's host); the proxy refuses all others.
export const platformHosts = [...new Set(environments.flatMap((e) => [e.host, new URL(e.authServer).hostname]))];

// The environment row whose service host the suites use by default.
export const testHost = 'test.corvendale.example';
