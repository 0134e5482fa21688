// A throwaway certificate authority for tests and the demo.
//
// makeAuthority(hosts) creates, in a fresh owner-only temporary directory, a certificate
// authority ("ca.pem", the file to name in SSL_CERT_FILE) and one leaf certificate per host
// signed by it. untrusted(host) makes a leaf for that host signed by a second authority that
// nobody trusts, for tests that must see a certificate refused. remove() deletes the directory.
// Keys never leave the directory. Needs the openssl command (Debian package openssl).
//
//   import { makeAuthority } from './authority.js';
//   const ca = makeAuthority(['test.corvendale.example']);
//   ca.caFile;                       // path of the trusted authority's certificate
//   ca.leaf('test.corvendale.example'); // { key, cert } as PEM strings
//   ca.untrusted('test.corvendale.example');
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

// P-256 keys: quick to make, accepted by every TLS stack the tests meet.
const newKey = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];

function makeRoot(dir, name, subject) {
  openssl(
    ['req', '-x509', ...newKey, '-keyout', `${name}.key`, '-out', `${name}.pem`, '-days', '3',
      '-subj', `/CN=${subject}`, '-addext', 'basicConstraints=critical,CA:TRUE',
      '-addext', 'keyUsage=critical,keyCertSign,cRLSign'],
    dir);
  fs.chmodSync(path.join(dir, `${name}.key`), 0o600);
}

function makeLeaf(dir, root, host, name) {
  const ext = path.join(dir, `${name}.ext`);
  fs.writeFileSync(ext,
    `subjectAltName=DNS:${host}\nbasicConstraints=CA:FALSE\n` +
    'keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n');
  openssl(['req', '-new', ...newKey, '-keyout', `${name}.key`, '-out', `${name}.csr`,
    '-subj', `/CN=${host}`], dir);
  fs.chmodSync(path.join(dir, `${name}.key`), 0o600);
  openssl(['x509', '-req', '-in', `${name}.csr`, '-CA', `${root}.pem`, '-CAkey', `${root}.key`,
    '-set_serial', '0x' + crypto.randomBytes(12).toString('hex'), '-days', '2',
    '-extfile', ext, '-out', `${name}.pem`], dir);
  return {
    key: fs.readFileSync(path.join(dir, `${name}.key`), 'utf8'),
    cert: fs.readFileSync(path.join(dir, `${name}.pem`), 'utf8'),
  };
}

export function makeAuthority(hosts) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvendale-ca-'));
  fs.chmodSync(dir, 0o700);
  // Each authority has a name of its own: a chain engine that holds several in one store (Wine's,
  // with a stand-in per set of options) looks issuers up by name and must find the right one.
  const tag = crypto.randomBytes(6).toString('hex');
  makeRoot(dir, 'ca', `corvendale test authority ${tag}`);
  const leaves = new Map();
  hosts.forEach((host, i) => leaves.set(host, makeLeaf(dir, 'ca', host, `leaf${i}`)));
  let rogue = false;
  let rogueCount = 0;
  return {
    dir,
    caFile: path.join(dir, 'ca.pem'),
    leaf(host) {
      const l = leaves.get(host);
      if (!l) throw new Error(`no certificate for ${host}`);
      return l;
    },
    untrusted(host) {
      if (!rogue) {
        makeRoot(dir, 'rogue', `corvendale untrusted authority ${tag}`);
        rogue = true;
      }
      return makeLeaf(dir, 'rogue', host, `rogue${rogueCount++}`);
    },
    remove() {
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

