// The stylesheet in a real browser: palette, breakpoints, chart boxes, touch and landscape rules,
// the shimmer; and screenshots of the live page with the machine's real data.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { DASHBOARD, openBrowser, openDashboard, useDashboardSuite, text } from './harness.mjs';

const suite = useDashboardSuite();

const style = (page, selector, property, pseudo = null) =>
    page.locator(selector).first().evaluate((element, [name, where]) => getComputedStyle(element, where)[name],
                                            [property, pseudo]);
const columns = async (page, selector) => (await style(page, selector, 'gridTemplateColumns')).split(' ').length;

describe('layout by width', () => {
    // width → card columns, chart box height, overview tile columns, network columns, header padding
    const cases = [
        [375, 1, '120px', 'auto', 'auto', '25px 20px'],
        [767, 1, '120px', 'auto', 'auto', '25px 20px'],
        [768, 2, '100px', 2, 3, '25px 20px'],
        [1024, 3, '120px', 4, 5, '35px 30px'],
        [1400, 3, '120px', 4, 5, '35px 30px'],
        [1920, 3, '120px', 4, 5, '35px 30px'],
    ];
    for (const [width, cards, chartHeight, tiles, network, headerPadding] of cases) {
        test(`${width} px`, async () => {
            const { page } = await openDashboard(suite.browser.context, [], { width, height: 900 });
            assert.equal(await columns(page, '.stats-grid'), cards);
            assert.equal(await style(page, '.chart-container', 'height'), chartHeight);
            if (tiles !== 'auto') assert.equal(await columns(page, '.info-grid'), tiles);
            if (network !== 'auto') assert.equal(await columns(page, '.stats-container'), network);
            assert.equal(await style(page, '.header', 'padding'), headerPadding);
            await page.close();
        });
    }

    test('landscape screens at most 500 px high get the compact rules', async () => {
        const { page } = await openDashboard(suite.browser.context, [], { width: 900, height: 450 });
        assert.equal(await style(page, '.chart-container', 'height'), '60px');
        assert.equal(await style(page, '.stat-card', 'padding'), '15px');
        assert.equal(await style(page, '.detail-info', 'flexDirection'), 'column');
        assert.equal(await style(page, 'body', 'padding'), '5px');
        await page.close();
    });
});

describe('details of the look', () => {
    test('palette custom properties', async () => {
        const { page } = await openDashboard(suite.browser.context);
        const palette = await page.evaluate(() => {
            const root = getComputedStyle(document.documentElement);
            return ['--primary-color', '--success-color', '--warning-color', '--dark-color', '--text-color',
                    '--border-radius'].map(name => root.getPropertyValue(name).trim());
        });
        assert.deepEqual(palette, ['#3498db', '#2ecc71', '#f39c12', '#2c3e50', '#34495e', '12px']);
        await page.close();
    });

    test('every bar carries the endless 2 s shimmer', async () => {
        const { page } = await openDashboard(suite.browser.context);
        assert.equal(await style(page, '.progress-bar', 'animationName', '::after'), 'shimmer');
        assert.equal(await style(page, '.progress-bar', 'animationDuration', '::after'), '2s');
        assert.equal(await style(page, '.progress-bar', 'animationIterationCount', '::after'), 'infinite');
        assert.equal(await style(page, '.stat-card h3', 'content', '::before'), '"▸"');
        await page.close();
    });

    test('cards rise 5 px on hover where the pointer can hover', async () => {
        const { page } = await openDashboard(suite.browser.context);
        const card = page.locator('.stat-card').first();
        await card.hover();
        // The rise glides over 0.3 s: read the transform once the card's transitions have finished.
        const transform = await card.evaluate(async element => {
            await Promise.allSettled(element.getAnimations().map(animation => animation.finished));
            return getComputedStyle(element).transform;
        });
        assert.equal(transform, 'matrix(1, 0, 0, 1, 0, -5)'); // translateY(-5px)
        await page.close();
    });
});

describe('touch screens', () => {
    let touch;
    before(async () => {
        touch = await openBrowser({ hasTouch: true, isMobile: true });
    });
    after(async () => touch?.close());

    test('no hover movement, roomier cards and tiles', async () => {
        const { page } = await openDashboard(touch.context, [], { width: 800, height: 1000 });
        assert.equal(await style(page, '.stat-card', 'padding'), '18px');
        assert.equal(await style(page, '.stat-card', 'margin'), '2px');
        assert.equal(await style(page, '.info-item', 'minHeight'), '80px');
        await page.locator('.stat-card').first().hover();
        assert.equal(await style(page, '.stat-card', 'transform'), 'none');
        await page.close();
    });

    test('a landscape touch screen takes the landscape padding', async () => {
        const { page } = await openDashboard(touch.context, [], { width: 800, height: 400 });
        assert.equal(await style(page, '.stat-card', 'padding'), '15px');
        await page.close();
    });
});

describe('screenshots', () => {
    const folder = process.env.VELKARO_SCREENSHOT_DIR ?? path.resolve('build/screenshots');
    // Its own browser: the others run on a paused clock, and the live page needs real timers.
    let live;
    before(async () => {
        live = await openBrowser();
    });
    after(async () => live?.close());
    for (const width of [375, 1024, 1440]) {
        test(`live page at ${width} px`, async () => {
            mkdirSync(folder, { recursive: true });
            const page = await live.context.newPage();
            await page.setViewportSize({ width, height: 900 });
            await page.goto(DASHBOARD);
            await page.waitForFunction(() => document.getElementById('cpuCores').textContent !== '-', null,
                                       { timeout: 10000 });
            assert.notEqual(await text(page, 'platform'), '-');
            await page.screenshot({ path: path.join(folder, `dashboard-${width}.png`), fullPage: true });
            await page.close();
        });
    }
});
