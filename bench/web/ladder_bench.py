#!/usr/bin/env python3
"""The ladder of a task's messages drawn in headless Chromium, measured in the browser: from the
search's answer to the arrows on screen (the page's own performance measure), then a scroll through
the whole ladder, frame by frame. Usage: ladder_bench.py URL TASK COUNT [ROUNDS]"""
import statistics
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def main():
    url, task, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--window-size=1600,1000"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    draws, scrolls = [], []
    try:
        for _ in range(rounds):
            driver.get(f"{url}/?task={task}&limit={max(count, 100)}")
            WebDriverWait(driver, 60).until(lambda d: d.execute_script(
                "return performance.getEntriesByName('ladder-drawn').length") > 0)
            shown = driver.execute_script("return document.querySelector('#status').textContent")
            if not shown.startswith(f"{count} messages"):
                print("unexpected:", shown)
                return 1
            draws.append(driver.execute_script(
                "return performance.getEntriesByName('ladder-drawn')[0].duration"))
            # Scrolls to the end in steps of a screen, one frame each; the longest frame.
            scrolls.append(driver.execute_async_script("""
                const done = arguments[0];
                const box = document.getElementById('ladder');
                let last = performance.now(), longest = 0;
                function step() {
                  const now = performance.now();
                  longest = Math.max(longest, now - last);
                  last = now;
                  if (box.scrollTop + box.clientHeight >= box.scrollHeight) { done(longest); return; }
                  box.scrollTop += box.clientHeight;
                  requestAnimationFrame(step);
                }
                requestAnimationFrame(step);"""))
        arrows = len(driver.find_elements(By.CSS_SELECTOR, ".arrow"))
    finally:
        driver.quit()
    print(f"ladder of {count} messages: drawn in {statistics.median(draws):.1f} ms median "
          f"({min(draws):.1f}-{max(draws):.1f} ms over {rounds} rounds; goal 1000 ms); "
          f"scrolled end to end with the longest frame {max(scrolls):.1f} ms; "
          f"{arrows} arrows in the document at the end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
