// The local platform of tests/lib for the benchmarks: prints one line of JSON with the variables
// the command needs (HTTPS_PROXY, SSL_CERT_FILE), accepts the given access tokens at the
// account service, and runs until its standard input closes.
// Usage: node bench/platform.mjs [TOKEN ...]
import { LocalPlatform } from '../tests/lib/platform.js';

const platform = await LocalPlatform.start();
for (const token of process.argv.slice(2)) platform.oauth.tokens.set(token, { account: 'qo-bench' });
console.log(JSON.stringify(platform.clientEnv()));
process.stdin.resume();
process.stdin.on('end', () => platform.stop().then(() => process.exit(0)));
