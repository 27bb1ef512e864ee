# The text page is drawn by the platform's Qt text service.
set(KAVIO_TEST_EXTRA_LIBS kavio_platform_text)
