// A scriptable stand-in for the platform's services, for the C++ tests.
//
//   node tests/support/scripted.js [--untrusted HOST]... [--misnamed HOST]...
//
// Starts the CONNECT proxy of tests/lib/proxy.js for the environment table's hosts, with a fresh
// authority (tests/lib/authority.js), and a control endpoint, both on 127.0.0.1 with ephemeral ports,
// then prints one line of JSON: {"proxy":PORT,"control":PORT,"ca":"/path/ca.pem"}. It runs
// until its standard input closes (so it ends with the test process) and then removes the
// authority's directory.
//
// Each request that reaches a served host is recorded and answered with the next queued
// script (first in, first out); with an empty queue it gets 500 and "X-Script: none".
// The control endpoint (plain HTTP):
//   POST /queue     a script or an array of scripts, JSON:
//                     status      HTTP status (200)
//                     headers     [[name, value], ...] sent as given
//                     early       [[name, value], ...] sent first as a 103 Early Hints answer
//                                 (Node sends one only when a Link header is among them)
//                     body        text (UTF-8), or bodyBase64 (base64 or base64url), or
//                                 repeat {byte, count}
//                     gzip        true: the body is gzip-compressed, Content-Encoding: gzip
//                     breakAfter  announce the whole length, send this many body bytes, cut
//                     never       true: never answer (the request stays open)
//                     rawBase64   bytes sent as they are instead of an HTTP answer, after
//                                 which the connection ends (base64 or base64url)
//                   Content-Length is the body's length unless headers name one.
//   GET  /requests  waits (up to 5 s) until every answer has ended, then returns
//                   {"count":N, "requests":[{host, method, path, headers:[[n,v]...],
//                   headerLines, body (base64url), written, complete}, ...],
//                   "connects":["host:port", ...], "connectLines"}; written counts the body
//                   bytes the connection took, complete tells whether all were sent;
//                   headerLines and connectLines hold the same as "Name: value" lines and
//                   "host:port" lines, for readers without arrays.
//   GET  /requests/I  the request of index I alone (no waiting).
//   POST /connect   a script or an array of scripts (status, headers, body as above) with which
//                   the proxy itself answers the next CONNECTs, one each, instead of opening
//                   the tunnel, and then ends the connection
//   POST /proxy-credentials  {"user":..., "password":...}: from now on the proxy wants exactly
//                   these credentials (Basic) on every CONNECT and answers any other with 407;
//                   {} wants none again
//   POST /reset     forgets both queues, the requests, the CONNECT targets and the credentials.
import http from 'node:http';
import zlib from 'node:zlib';
import { realpathSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { makeAuthority } from '../lib/authority.js';
import { startProxy } from '../lib/proxy.js';
import { platformHosts } from '../lib/environments.js';

export function createScriptedHandler() {
  let queue = [];
  let connectQueue = [];
  let credentials;
  let requests = [];
  let waiters = [];

  const settled = () => requests.every((r) => r.settled);
  const settle = (rec) => {
    if (rec.settled) return;
    rec.settled = true;
    if (settled()) {
      const w = waiters;
      waiters = [];
      w.forEach((f) => f());
    }
  };

  const chunk = 65536;

  // The body as { length, slice(start, end) }; a repeated byte is never held whole, so that a
  // body of any size costs one chunk.
  function bodyOf(script) {
    let body = Buffer.alloc(0);
    if (script.bodyBase64 !== undefined) body = Buffer.from(script.bodyBase64, 'base64');
    else if (script.body !== undefined) body = Buffer.from(script.body, 'utf8');
    else if (script.repeat) {
      const fill = Buffer.alloc(chunk, script.repeat.byte || 'x');
      if (!script.gzip) {
        return {
          length: script.repeat.count,
          slice: (start, end) => fill.subarray(0, end - start),
        };
      }
      body = Buffer.alloc(script.repeat.count, script.repeat.byte || 'x');
    }
    if (script.gzip) body = zlib.gzipSync(body);
    return { length: body.length, slice: (start, end) => body.subarray(start, end) };
  }

  // Writes the body with back-pressure, so that "written" tells what the peer really took.
  function stream(res, rec, body, limit) {
    let offset = 0;
    const next = () => {
      while (offset < limit) {
        const piece = body.slice(offset, Math.min(limit, offset + chunk));
        offset += piece.length;
        const more = res.write(piece, (err) => {
          if (!err) rec.written += piece.length;
        });
        if (!more) {
          res.once('drain', next);
          return;
        }
      }
      if (limit < body.length) {
        // Let the bytes reach the peer, then cut the connection mid-body.
        res.write('', () => {
          res.socket.destroy();
        });
        return;
      }
      res.end(() => {
        rec.complete = true;
        settle(rec);
      });
    };
    next();
  }

  function handle(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const rec = {
        host: req.connectHost,
        method: req.method,
        path: req.url,
        headers: pairs(req.rawHeaders),
        headerLines: pairs(req.rawHeaders).map(([k, v]) => `${k}: ${v}\n`).join(''),
        body: Buffer.concat(chunks).toString('base64url'),
        written: 0,
        complete: false,
        settled: false,
      };
      requests.push(rec);
      res.on('close', () => settle(rec));
      const script = queue.shift();
      if (!script) {
        res.writeHead(500, { 'X-Script': 'none', 'Content-Length': '0' });
        res.end();
        return;
      }
      if (script.never) return;
      if (script.rawBase64 !== undefined) {
        res.socket.end(Buffer.from(script.rawBase64, 'base64'));
        return;
      }
      const body = bodyOf(script);
      const headers = (script.headers || []).slice();
      const named = (n) => headers.some(([k]) => k.toLowerCase() === n);
      if (script.gzip && !named('content-encoding')) headers.push(['Content-Encoding', 'gzip']);
      if (!named('content-length')) headers.push(['Content-Length', String(body.length)]);
      if (script.early) {
        // Node sends early hints only with a Link header, looked up in lower case.
        res.writeEarlyHints(Object.fromEntries(script.early.map(([k, v]) => [k.toLowerCase(), v])));
      }
      res.writeHead(script.status || 200, headers.flat());
      const limit = script.breakAfter !== undefined ? script.breakAfter : body.length;
      stream(res, rec, body, Math.min(limit, body.length));
    });
  }

  function control(req, res, connects) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const reply = (status, value) => {
        const text = Buffer.from(JSON.stringify(value), 'utf8');
        res.writeHead(status, {
          'Content-Type': 'application/json',
          'Content-Length': String(text.length),
          Connection: 'close',
        });
        res.end(text);
      };
      try {
        if (req.method === 'POST' && req.url === '/queue') {
          const value = JSON.parse(Buffer.concat(chunks).toString('utf8'));
          queue = queue.concat(Array.isArray(value) ? value : [value]);
          reply(200, { queued: queue.length });
        } else if (req.method === 'GET' && req.url === '/requests') {
          const answer = () =>
            reply(200, {
              count: requests.length,
              requests: requests.map(view),
              connects,
              connectLines: connects.map((c) => `${c}\n`).join(''),
            });
          if (settled()) {
            answer();
          } else {
            const timer = setTimeout(answer, 5000);
            waiters.push(() => {
              clearTimeout(timer);
              answer();
            });
          }
        } else if (req.method === 'GET' && /^\/requests\/\d+$/.test(req.url)) {
          const rec = requests[Number(req.url.slice('/requests/'.length))];
          if (rec) reply(200, view(rec));
          else reply(404, { error: 'no such request' });
        } else if (req.method === 'POST' && req.url === '/connect') {
          const value = JSON.parse(Buffer.concat(chunks).toString('utf8'));
          connectQueue = connectQueue.concat(Array.isArray(value) ? value : [value]);
          reply(200, { queued: connectQueue.length });
        } else if (req.method === 'POST' && req.url === '/proxy-credentials') {
          const value = JSON.parse(Buffer.concat(chunks).toString('utf8'));
          credentials = value.user === undefined ? undefined : `${value.user}:${value.password ?? ''}`;
          reply(200, {});
        } else if (req.method === 'POST' && req.url === '/reset') {
          queue = [];
          connectQueue = [];
          credentials = undefined;
          requests = [];
          connects.length = 0;
          reply(200, {});
        } else {
          reply(404, { error: 'unknown control request' });
        }
      } catch (e) {
        reply(400, { error: String(e.message) });
      }
    });
  }

  // The proxy's own answer to a CONNECT, when one is queued: a status line, the headers and a
  // body, then the connection ends.
  function connectAnswer() {
    const script = connectQueue.shift();
    if (!script) return undefined;
    const status = script.status || 200;
    const body = Buffer.from(script.body || '', 'utf8');
    const headers = (script.headers || []).slice();
    if (!headers.some(([k]) => k.toLowerCase() === 'content-length')) {
      headers.push(['Content-Length', String(body.length)]);
    }
    const head = [`HTTP/1.1 ${status} ${http.STATUS_CODES[status] || 'Status'}`]
      .concat(headers.map(([k, v]) => `${k}: ${v}`))
      .join('\r\n');
    return Buffer.concat([Buffer.from(`${head}\r\n\r\n`, 'latin1'), body]);
  }

  return { handle, control, connectAnswer, credentials: () => credentials };
}

function view({ settled: _settled, ...rec }) {
  return rec;
}

function pairs(raw) {
  const out = [];
  for (let i = 0; i + 1 < raw.length; i += 2) out.push([raw[i], raw[i + 1]]);
  return out;
}

async function main(argv) {
  const untrusted = [];
  const misnamed = [];
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--untrusted') untrusted.push(argv[++i]);
    else if (argv[i] === '--misnamed') misnamed.push(argv[++i]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  const served = platformHosts;
  const authority = makeAuthority(served);
  const scripted = createScriptedHandler();
  const proxy = await startProxy({
    hosts: served,
    authority,
    handler: scripted.handle,
    connectAnswer: scripted.connectAnswer,
    credentials: scripted.credentials,
    untrusted,
    misnamed,
  });
  const controlServer = http.createServer((req, res) =>
    scripted.control(req, res, proxy.connects));
  await new Promise((resolve) => controlServer.listen(0, '127.0.0.1', resolve));

  const end = () => {
    authority.remove();
    process.exit(0);
  };
  process.stdin.on('end', end);
  process.stdin.on('error', end);
  process.stdin.resume();
  process.on('SIGTERM', end);
  process.stdout.write(JSON.stringify({
    proxy: proxy.port,
    control: controlServer.address().port,
    ca: authority.caFile,
  }) + '\n');
}

if (realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2)).catch((e) => {
    process.stderr.write(`scripted: ${e.message}\n`);
    process.exit(1);
  });
}

