// The user's browser: Debian's headless Chromium, driven by playwright-core, reaching the
// platform only through the loopback proxy and trusting the throwaway certificate authority
// through an NSS database in its own home directory.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { keyringEnv } from './harness.js';

export const chromiumPath = '/usr/bin/chromium';

export class Browser {
  static async launch({ proxyPort, caFile }) {
    const home = mkdtempSync(path.join(os.tmpdir(), 'corvendale-browser-'));
    const nssdb = path.join(home, '.pki', 'nssdb');
    mkdirSync(nssdb, { recursive: true });
    execFileSync('certutil', ['-N', '-d', `sql:${nssdb}`, '--empty-password'], { stdio: 'ignore' });
    execFileSync('certutil', ['-A', '-d', `sql:${nssdb}`, '-n', 'corvendale-test-ca', '-t', 'C,,', '-i', caFile], {
      stdio: 'ignore',
    });
    const browser = await chromium.launch({
      executablePath: chromiumPath,
      headless: true,
      proxy: { server: `http://127.0.0.1:${proxyPort}`, bypass: '' },
      // Never the user's session bus, nor a keyring for its own passwords.
      env: { ...process.env, ...keyringEnv(), HOME: home },
      args: [
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
        '--password-store=basic',
        '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1',
      ],
    });
    return new Browser(browser, home);
  }

  constructor(browser, home) {
    this.browser = browser;
    this.home = home;
  }

  // Opens the authorization URL, signs in as the account and approves the request; returns the
  // text of the page the browser ends on (the environment's callback page).
  async signInAndApprove(url, { account }) {
    const context = await this.browser.newContext();
    try {
      const page = await context.newPage();
      await page.goto(url);
      await page.fill('input[name=login]', account);
      await page.fill('input[name=password]', 'not-checked');
      await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
      // The consent page: approve, and the server sends the browser to the redirect URI.
      await Promise.all([
        page.waitForURL((u) => u.pathname === '/api/auth/callback/v0'),
        page.click('button[type=submit]'),
      ]);
      return { url: page.url(), text: await page.textContent('body') };
    } finally {
      await context.close();
    }
  }

  async close() {
    await this.browser.close();
    rmSync(this.home, { recursive: true, force: true });
  }
}
