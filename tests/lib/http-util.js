// Small helpers shared by the local platform's servers.
import { createHash, randomBytes } from 'node:crypto';

// A fresh Identifier: 32 random bytes, unpadded base64url (43 characters).
export const identifier = () => randomBytes(32).toString('base64url');

// The S256 transform: SHA-256, unpadded base64url.
export const s256 = (text) => createHash('sha256').update(text).digest('base64url');

export const unixNow = () => Math.floor(Date.now() / 1000);

export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// Writes a scripted or computed answer: { status, headers, body } where body is a string, a
// Buffer or a value to encode as JSON.
// An answer with raw(res) writes the response itself (a body that breaks off, one that never ends).
export function send(res, { status = 200, headers = {}, body = '', raw }) {
  if (raw) return raw(res);
  let bytes = body;
  const hdrs = { ...headers };
  if (!(typeof body === 'string' || Buffer.isBuffer(body))) {
    bytes = JSON.stringify(body);
    if (!Object.keys(hdrs).some((k) => k.toLowerCase() === 'content-type')) {
      hdrs['Content-Type'] = 'application/json';
    }
  }
  bytes = Buffer.isBuffer(bytes) ? bytes : Buffer.from(bytes, 'utf8');
  hdrs['Content-Length'] = String(bytes.length);
  res.writeHead(status, hdrs);
  res.end(bytes);
}

// Parses a JSON request body of the service's envelope, or gives undefined.
export function envelopeData(body) {
  try {
    const v = JSON.parse(body.toString('utf8'));
    return v && typeof v === 'object' ? v.data : undefined;
  } catch {
    return undefined;
  }
}

// A queue of scripted answers per endpoint, taken in order; an empty queue means "behave".
export class Script {
  #queues = new Map();

  // Each answer is { status, headers, body }, or a function (ctx) => answer | undefined, where
  // undefined lets the endpoint behave normally after the function ran (for delays, recording).
  push(endpoint, ...answers) {
    const q = this.#queues.get(endpoint) ?? [];
    q.push(...answers);
    this.#queues.set(endpoint, q);
  }

  take(endpoint) {
    const q = this.#queues.get(endpoint);
    return q && q.length ? q.shift() : undefined;
  }

  clear() {
    this.#queues.clear();
  }
}
