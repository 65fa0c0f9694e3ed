#pragma once

namespace norvale::client {

class Interface;

// The self-test of the views: opens the window unseen, lays out and paints
// every page of both spaces in the demonstration and both sign-in pages,
// then closes it. Throws SelfTestFailure naming the step that failed.
void CheckViews(Interface& window);

}  // namespace norvale::client
